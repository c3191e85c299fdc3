/*
 * Makes colour profiles and converts pixels with LittleCMS, giving results to compare other colour
 * code against. The profile makers hand their open handle to saved(), which turns it into bytes
 * and closes it; lcmsConvert opens such bytes again, builds a transform from the pair and runs the
 * picture through it. No state is kept between calls.
 */
#include "support/lcmsreference.h"

#include <lcms2.h>

namespace TestSupport {

namespace {

// Takes over the handle and closes it even when saving fails. The first save call has no buffer
// and just reports the size; a null profile gives empty bytes.
QByteArray saved(cmsHPROFILE profile)
{
    QByteArray bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

} // namespace

QByteArray lcmsSrgbProfile()
{
    return saved(cmsCreate_sRGBProfile());
}

QByteArray lcmsGreyProfile(double gamma, const char *description)
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile keeps its own copy of the curve, so this one can go before the profile is saved.
    cmsFreeToneCurve(curve);
    if (profile) {
        cmsMLU *text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return saved(profile);
}

QImage lcmsConvert(const QImage &image, const QByteArray &from, const QByteArray &to, LcmsIntent intent)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(from.constData(), cmsUInt32Number(from.size()));
    cmsHPROFILE target = cmsOpenProfileFromMem(to.constData(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM transform = nullptr;
    if (source && target)
        transform = cmsCreateTransform(source, TYPE_RGBA_8, target, TYPE_RGBA_8,
                                       intent == LcmsIntent::Absolute ? INTENT_ABSOLUTE_COLORIMETRIC
                                                                      : INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_COPY_ALPHA);
    QImage result;
    if (transform) {
        const QImage in = image.convertToFormat(QImage::Format_RGBA8888);
        result = QImage(in.size(), QImage::Format_RGBA8888);
        // Row by row, because the transform is given a pixel count and knows nothing of the
        // image's bytes per line.
        for (int y = 0; y < in.height(); ++y)
            cmsDoTransform(transform, in.constScanLine(y), result.scanLine(y), cmsUInt32Number(in.width()));
        cmsDeleteTransform(transform);
    }
    if (source)
        cmsCloseProfile(source);
    if (target)
        cmsCloseProfile(target);
    return result;
}

} // namespace TestSupport
