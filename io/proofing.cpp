// Soft proofing: what a print through the CMYK proof profile would look like on screen.
#include "document/document.h"

namespace Canvas {

QImage Document::softProofImage(const QImage &image)
{
    // Loading CMYK proof spaces comes with the colour proofing commands; until then no proof space
    // is usable and the image is shown as it is.
    return image;
}

} // namespace Canvas
