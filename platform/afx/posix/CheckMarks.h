// The check mark of a check box drawn from the theme's bitmap rather than its
// vector image, where the two are the same glyph (GTK's own Adwaita).
#pragma once

// GTK's own declaration, without its headers (whose TRUE and FALSE are not
// the Win32 layer's).
typedef struct _GtkWidget GtkWidget;

namespace afx_posix {

// GTK's Adwaita names the check mark's SVG first and a 14x14 bitmap of the
// same glyph beside it, and takes the first that loads: the SVG brings in
// the SVG image loader (librsvg, libxml2, ICU), about 10 ms of a start whose
// first paint shows a checked box. For a check box made on Adwaita at scale
// 1 (at 2 the vector image is the sharper one), this names the bitmap alone,
// for that widget only; under any other theme it changes nothing.
void UseBitmapCheckMark(GtkWidget* checkBox);

// Whether the theme in force is GTK's own Adwaita (GTK_THEME first, as GTK
// reads it, else the gtk-theme-name setting), in either variant.
bool ThemeIsAdwaita();

} // namespace afx_posix
