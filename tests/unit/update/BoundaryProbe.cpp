// Built by the boundary check: the engine's include path must refuse Qt Gui.
#include "update/File.h"
#ifdef PROBE_GUI_INCLUDE
#include <QImage>
#endif

int main() {
    update::File file;
#ifdef PROBE_GUI_INCLUDE
    QImage image(1, 1, QImage::Format_ARGB32);
    return file.isTerminator() && !image.isNull() ? 0 : 1;
#else
    return file.isTerminator() ? 0 : 1;
#endif
}
