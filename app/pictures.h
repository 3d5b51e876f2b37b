// The program's own pictures, drawn in code at the sizes the main window
// places them: the banner, the logo, the command pictures, the small
// decorations beside the boxes and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <cstdint>

namespace lipidia {

enum TPicture : uint8_t {
    picBanner,     // 345 x 53, product banner
    picLogo,       // 69 x 69, program logo (also the window icon)
    picNew,        // 32 x 32 command pictures ...
    picEdit,
    picSave,
    picCancel,
    picDelete,
    picChart,
    picPrint,
    picHelp,
    picAbout,
    picQuit,
    picFirst,
    picPrior,
    picNext,
    picLast,
    picSearch,     // 18 x 18, beside the search box
    picCalendar,   // 18 x 18, beside the date boxes
    picSex,        // 20 x 20, beside the sex box
};

QSize PictureSize(TPicture picture);
QPixmap MakePicture(TPicture picture);
QIcon ProgramIcon();

}  // namespace lipidia
