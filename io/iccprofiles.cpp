// The four RGB profiles of exports, built with LittleCMS.
#include "io/iccprofiles.h"

#include <lcms2.h>

#include <array>

namespace Canvas {

namespace {

struct ProfileDefinition {
    QColorSpace::NamedColorSpace space;
    const char *description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    // An ICC parametric curve in LittleCMS's numbering: 1 is a plain gamma, 4 a gamma with a
    // linear segment near black (Y = (aX + b)^g above d, Y = cX below).
    int curveType;
    std::array<cmsFloat64Number, 5> curve;
};

// The sRGB curve, also used by Display P3.
constexpr std::array<cmsFloat64Number, 5> kSrgbCurve = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

const ProfileDefinition kDefinitions[] = {
    {QColorSpace::SRgb, "sRGB", {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, 4,
     kSrgbCurve},
    {QColorSpace::DisplayP3, "Display P3", {0.3127, 0.3290, 1.0},
     {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, 4, kSrgbCurve},
    {QColorSpace::AdobeRgb, "Adobe RGB", {0.3127, 0.3290, 1.0},
     {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, 1, {563.0 / 256.0}},
    // ProPhoto (ROMM RGB) is defined on D50: gamma 1.8 with a linear part below 1/32.
    {QColorSpace::ProPhotoRgb, "ProPhoto RGB", {0.3457, 0.3585, 1.0},
     {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 4, {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0}},
};

QByteArray buildProfile(const ProfileDefinition &definition)
{
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, definition.curveType, definition.curve.data());
    if (!curve)
        return QByteArray();
    cmsToneCurve *curves[3] = {curve, curve, curve};
    // Built as a version 4 profile: the colorants adapted to D50 with the Bradford transform, the
    // media white point D50 and the adaptation in the chad tag.
    cmsHPROFILE profile = cmsCreateRGBProfile(&definition.white, &definition.primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return QByteArray();
    QByteArray bytes;
    cmsMLU *description = cmsMLUalloc(nullptr, 1);
    cmsMLU *copyright = cmsMLUalloc(nullptr, 1);
    if (description && copyright && cmsMLUsetASCII(description, "en", "US", definition.description)
        && cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely")
        && cmsWriteTag(profile, cmsSigProfileDescriptionTag, description)
        && cmsWriteTag(profile, cmsSigCopyrightTag, copyright) && cmsMD5computeID(profile)) {
        cmsUInt32Number size = 0;
        if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            bytes.resize(qsizetype(size));
            if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
                bytes.clear();
        }
    }
    if (description)
        cmsMLUfree(description);
    if (copyright)
        cmsMLUfree(copyright);
    cmsCloseProfile(profile);
    return bytes;
}

struct BuiltProfile {
    QColorSpace::NamedColorSpace space;
    QByteArray bytes;
    QColorSpace colorSpace;
};

const std::array<BuiltProfile, std::size(kDefinitions)> &builtProfiles()
{
    static const auto built = [] {
        std::array<BuiltProfile, std::size(kDefinitions)> profiles;
        for (size_t i = 0; i < profiles.size(); ++i) {
            profiles[i].space = kDefinitions[i].space;
            profiles[i].bytes = buildProfile(kDefinitions[i]);
            profiles[i].colorSpace = QColorSpace::fromIccProfile(profiles[i].bytes);
        }
        return profiles;
    }();
    return built;
}

} // namespace

QByteArray standardIccProfile(QColorSpace::NamedColorSpace space)
{
    for (const BuiltProfile &profile : builtProfiles())
        if (profile.space == space)
            return profile.bytes;
    return QByteArray();
}

QColorSpace standardColorSpace(QColorSpace::NamedColorSpace space)
{
    for (const BuiltProfile &profile : builtProfiles())
        if (profile.space == space)
            return profile.colorSpace;
    return QColorSpace();
}

} // namespace Canvas
