// The theme's check mark bitmap in place of its vector image (CheckMarks.h).
#include "platform/afx/posix/CheckMarks.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace afx_posix {

namespace {

// Adwaita's own rules for the check mark, with the SVG left out of image():
// the same selectors in the same order, so the same boxes match.
const char kBitmapCheckMarks[] =
    "check:checked { -gtk-icon-source: -gtk-recolor(url(\"resource:///org/gtk/libgtk/theme/Adwaita/assets/"
    "check-symbolic.symbolic.png\")); }\n"
    "check:indeterminate { -gtk-icon-source: -gtk-recolor(url(\"resource:///org/gtk/libgtk/theme/Adwaita/assets/"
    "dash-symbolic.symbolic.png\")); }\n";

GtkCssProvider* BitmapCheckMarks()
{
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        if (!gtk_css_provider_load_from_data(made, kBitmapCheckMarks, -1, nullptr)) {
            g_object_unref(made);
            made = nullptr;
        }
        return made;
    }();
    return provider;
}

} // namespace

bool ThemeIsAdwaita()
{
    std::string name;
    if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
        name = forced;
    } else if (GtkSettings* settings = gtk_settings_get_default()) {
        gchar* setting = nullptr;
        g_object_get(settings, "gtk-theme-name", &setting, nullptr);
        if (setting)
            name = setting;
        g_free(setting);
    }
    // "Adwaita" or GTK_THEME's "Adwaita:dark": GTK loads that name from its
    // own resources before any theme folder. "Adwaita-dark" is a theme folder's.
    return name == "Adwaita" || name.rfind("Adwaita:", 0) == 0;
}

void UseBitmapCheckMark(GtkWidget* checkBox)
{
    if (!checkBox || gtk_widget_get_scale_factor(checkBox) != 1 || !ThemeIsAdwaita())
        return;
    // The widget's own provider reaches its check node and nothing else; at
    // the application's priority, below the user's gtk.css.
    if (GtkCssProvider* provider = BitmapCheckMarks())
        gtk_style_context_add_provider(gtk_widget_get_style_context(checkBox), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace afx_posix
