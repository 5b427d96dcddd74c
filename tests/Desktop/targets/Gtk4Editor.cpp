// A small GTK 4 editor the desktop tests drive: an entry, a text view and a
// password entry. Same command protocol as QtEditor.cpp: texts as hex-encoded
// UTF-8, positions in UTF-16 units (GTK counts code points; converted here).
// "where NAME POS" answers in root-window pixels, from the field's own layout.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

GMainLoop* mainLoop = nullptr;
GtkWidget* window = nullptr;
GtkWidget* line = nullptr;
GtkWidget* area = nullptr;
GtkWidget* password = nullptr;
std::string pending;

void reply(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string fromHex(const std::string& hex)
{
    if (hex == "-")
        return {};
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

long utf16FromChars(const std::string& text, long chars)
{
    long units = 0;
    const char* p = text.c_str();
    for (long i = 0; i < chars && *p; ++i) {
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
    }
    return units;
}

long charsFromUtf16(const std::string& text, long units)
{
    long chars = 0;
    const char* p = text.c_str();
    long seen = 0;
    while (*p && seen < units) {
        seen += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
        ++chars;
    }
    return chars;
}

GtkWidget* widgetNamed(const std::string& name)
{
    if (name == "line")
        return line;
    if (name == "area")
        return area;
    if (name == "password")
        return password;
    return nullptr;
}

std::string textOf(GtkWidget* w)
{
    if (GTK_IS_EDITABLE(w))
        return gtk_editable_get_text(GTK_EDITABLE(w));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

// Where the window's surface lies on the root window.
void surfaceOrigin(int* x, int* y)
{
    *x = *y = 0;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!surface || !GDK_IS_X11_DISPLAY(display))
        return;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    ::Window child = 0;
    XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay), 0, 0, x, y, &child);
}

// A widget's top-left corner in root-window pixels.
void rootPosition(GtkWidget* widget, int* x, int* y)
{
    int rootX = 0, rootY = 0;
    surfaceOrigin(&rootX, &rootY);
    double surfaceX = 0, surfaceY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &surfaceX, &surfaceY);
    double inWindowX = 0, inWindowY = 0;
    gtk_widget_translate_coordinates(widget, window, 0, 0, &inWindowX, &inWindowY);
    *x = rootX + int(surfaceX + inWindowX);
    *y = rootY + int(surfaceY + inWindowY);
}

GtkWidget* textChild(GtkWidget* entry)
{
    for (GtkWidget* child = gtk_widget_get_first_child(entry); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TEXT(child))
            return child;
    }
    return nullptr;
}

void handle(const std::string& input)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t next = input.find(' ', pos);
        if (next == std::string::npos)
            next = input.size();
        if (next > pos)
            parts.push_back(input.substr(pos, next - pos));
        pos = next + 1;
    }
    if (parts.empty())
        return;
    if (parts[0] == "quit") {
        g_main_loop_quit(mainLoop);
        return;
    }
    GtkWidget* target = parts.size() > 1 ? widgetNamed(parts[1]) : nullptr;
    if (!target) {
        reply("error unknown field");
        return;
    }
    if (parts[0] == "focus") {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(target);
        reply("ok");
    } else if (parts[0] == "set" && parts.size() >= 3) {
        const std::string text = fromHex(parts[2]);
        const long caretUnits = parts.size() > 3 ? std::stol(parts[3]) : -1;
        if (GTK_IS_EDITABLE(target)) {
            gtk_editable_set_text(GTK_EDITABLE(target), text.c_str());
            const long caret = caretUnits < 0 ? -1 : charsFromUtf16(text, caretUnits);
            gtk_editable_set_position(GTK_EDITABLE(target), int(caret));
        } else {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(target));
            gtk_text_buffer_set_text(buffer, text.c_str(), -1);
            GtkTextIter iter;
            if (caretUnits < 0)
                gtk_text_buffer_get_end_iter(buffer, &iter);
            else
                gtk_text_buffer_get_iter_at_offset(buffer, &iter, int(charsFromUtf16(text, caretUnits)));
            gtk_text_buffer_place_cursor(buffer, &iter);
        }
        reply("ok");
    } else if (parts[0] == "select" && parts.size() >= 4) {
        const std::string text = textOf(target);
        const int start = int(charsFromUtf16(text, std::stol(parts[2])));
        const int end = int(charsFromUtf16(text, std::stol(parts[3])));
        if (GTK_IS_EDITABLE(target)) {
            gtk_editable_select_region(GTK_EDITABLE(target), start, end);
        } else {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(target));
            GtkTextIter a, b;
            gtk_text_buffer_get_iter_at_offset(buffer, &a, start);
            gtk_text_buffer_get_iter_at_offset(buffer, &b, end);
            gtk_text_buffer_select_range(buffer, &b, &a);
        }
        reply("ok");
    } else if (parts[0] == "get") {
        const std::string text = textOf(target);
        long selStart = 0, selEnd = 0, caret = 0;
        if (GTK_IS_EDITABLE(target)) {
            int s = 0, e = 0;
            caret = gtk_editable_get_position(GTK_EDITABLE(target));
            if (gtk_editable_get_selection_bounds(GTK_EDITABLE(target), &s, &e)) {
                selStart = s;
                selEnd = e;
            } else {
                selStart = selEnd = caret;
            }
        } else {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(target));
            GtkTextIter insert, bound;
            gtk_text_buffer_get_iter_at_mark(buffer, &insert, gtk_text_buffer_get_insert(buffer));
            gtk_text_buffer_get_iter_at_mark(buffer, &bound, gtk_text_buffer_get_selection_bound(buffer));
            caret = gtk_text_iter_get_offset(&insert);
            selStart = std::min(caret, long(gtk_text_iter_get_offset(&bound)));
            selEnd = std::max(caret, long(gtk_text_iter_get_offset(&bound)));
        }
        reply("text " + toHex(text) + ' ' + std::to_string(utf16FromChars(text, selStart)) + ' '
              + std::to_string(utf16FromChars(text, selEnd)) + ' ' + std::to_string(utf16FromChars(text, caret)));
    } else if (parts[0] == "where" && parts.size() >= 3 && GTK_IS_ENTRY(target)) {
        // The prefix's width in the entry's own font, from where its text widget starts.
        GtkWidget* text = textChild(target);
        const std::string content = textOf(target);
        const long chars = charsFromUtf16(content, std::stol(parts[2]));
        const std::string prefix(content.c_str(),
                                 size_t(g_utf8_offset_to_pointer(content.c_str(), chars) - content.c_str()));
        PangoLayout* layout = gtk_widget_create_pango_layout(text ? text : target, prefix.c_str());
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        int x = 0, y = 0, textX = 0, textY = 0;
        rootPosition(target, &x, &y);
        rootPosition(text ? text : target, &textX, &textY);
        reply("where " + std::to_string(x) + ' ' + std::to_string(y) + ' '
              + std::to_string(gtk_widget_get_width(target)) + ' ' + std::to_string(gtk_widget_get_height(target)) + ' '
              + std::to_string(textX + width));
    } else if (parts[0] == "where" && parts.size() >= 3 && GTK_IS_TEXT_VIEW(target)) {
        // The text view's own layout places the character.
        GtkTextView* view = GTK_TEXT_VIEW(target);
        const std::string content = textOf(target);
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_offset(gtk_text_view_get_buffer(view), &iter,
                                           int(charsFromUtf16(content, std::stol(parts[2]))));
        GdkRectangle location;
        gtk_text_view_get_iter_location(view, &iter, &location);
        int inWidgetX = 0, inWidgetY = 0;
        gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, location.x, location.y, &inWidgetX,
                                              &inWidgetY);
        int x = 0, y = 0;
        rootPosition(target, &x, &y);
        reply("where " + std::to_string(x) + ' ' + std::to_string(y) + ' '
              + std::to_string(gtk_widget_get_width(target)) + ' ' + std::to_string(gtk_widget_get_height(target)) + ' '
              + std::to_string(x + inWidgetX));
    } else {
        reply("error unknown command");
    }
}

gboolean onInput(GIOChannel*, GIOCondition condition, gpointer)
{
    char buffer[4096];
    const ssize_t n = (condition & G_IO_IN) ? ::read(STDIN_FILENO, buffer, sizeof buffer) : 0;
    if (n <= 0) {
        g_main_loop_quit(mainLoop); // the driver went away
        return FALSE;
    }
    pending.append(buffer, size_t(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
        const std::string command = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        handle(command);
    }
    return TRUE;
}

gboolean announce(gpointer)
{
    reply("ready " + std::to_string(getpid()));
    return FALSE;
}

} // namespace

int main()
{
    g_set_prgname("pictokey-gtk4-editor"); // before GTK takes its window class from it
    gtk_init();
    mainLoop = g_main_loop_new(nullptr, FALSE);
    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "GTK 4 editor");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    line = gtk_entry_new();
    gtk_widget_set_name(line, "line");
    area = gtk_text_view_new();
    gtk_widget_set_name(area, "area");
    gtk_widget_set_size_request(area, 400, 150);
    gtk_widget_set_vexpand(area, TRUE);
    password = gtk_password_entry_new();
    gtk_widget_set_name(password, "password");
    gtk_box_append(GTK_BOX(box), line);
    gtk_box_append(GTK_BOX(box), area);
    gtk_box_append(GTK_BOX(box), password);
    gtk_window_set_child(GTK_WINDOW(window), box);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), mainLoop);
    gtk_window_present(GTK_WINDOW(window));

    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_timeout_add(200, announce, nullptr);
    g_main_loop_run(mainLoop);
    return 0;
}
