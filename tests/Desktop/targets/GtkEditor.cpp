// A small GTK3 editor the desktop tests drive: an entry, a text view, a
// password entry and "note", a text view that calls itself an entry (a
// multi-line entry, as some applications expose theirs), and "canvas", a drawing area that keeps, draws and
// edits its own text with no accessible text (Shift+Left/Right select, Control+A/C/X/V through the
// clipboard). With PICTOKEY_EDITOR_CLASS set, the window takes that class (LINE's, say); with
// NO_AT_BRIDGE=1 GTK stays off the accessibility bus. Same command protocol as QtEditor.cpp: texts as hex-encoded
// UTF-8, positions in UTF-16 units (GTK counts code points; converted here).
// "where NAME POS" answers for an entry in root-window pixels, from its own layout. After "watch NAME", every
// change of that field's text is also reported at once, unasked, as "changed HEX NS" (the steady clock's
// nanoseconds at the change; "-" for no text). With PICTOKEY_EDITOR_MENU_BAR=1 the window has a menu bar with
// a few thousand accessible objects in its menus, as a full editor's has. With PICTOKEY_EDITOR_WORD_PROCESSOR=1
// the canvas behaves as a word processor seen on the desktop: it serves its copies with a trailing NUL, and a
// Right Arrow over a selection moves one from the caret rather than to the selection's end.
// "clip-text HEX" copies a text, "clip-mixed W H HEX" the text with a W x H picture as PNG bytes, "clip-picture W H"
// copies the picture as GTK copies an image (every format it can make of it); "clip-read"
// answers "clip TEXTHEX PNGSIZE PNGSHA256" from what the editor reads off the clipboard.
#include <gtk/gtk.h>

#include "TypeKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

GtkWidget* window = nullptr;
GtkWidget* line = nullptr;
GtkWidget* area = nullptr;
GtkWidget* password = nullptr;
GtkWidget* note = nullptr;
GtkWidget* canvas = nullptr;
std::string pending;

// The canvas's own text, with its caret and selection anchor in code points.
struct CanvasText {
    std::string text;
    long caret = 0;
    long anchor = 0;
    long length() const { return g_utf8_strlen(text.c_str(), -1); }
    long start() const { return std::min(caret, anchor); }
    long end() const { return std::max(caret, anchor); }
    size_t byteAt(long chars) const { return size_t(g_utf8_offset_to_pointer(text.c_str(), chars) - text.c_str()); }
    std::string selected() const { return text.substr(byteAt(start()), byteAt(end()) - byteAt(start())); }
    void replaceSelection(const std::string& value)
    {
        const long from = start();
        text.replace(byteAt(from), byteAt(end()) - byteAt(from), value);
        caret = anchor = from + g_utf8_strlen(value.c_str(), -1);
    }
};
CanvasText canvasText;
bool canvasWatched = false;
bool wordProcessor = false;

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

// Code points <-> UTF-16 units of a UTF-8 text.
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

// The same picture in every editor: a pattern of its size.
GdkPixbuf* picture(int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = guchar((x * 7) & 0xff);
            p[1] = guchar((y * 13) & 0xff);
            p[2] = guchar(((x ^ y) * 3) & 0xff);
        }
    }
    return pixbuf;
}

std::string copiedText;
std::string copiedPng;

void serveMixed(GtkClipboard*, GtkSelectionData* data, guint info, gpointer)
{
    if (info == 0)
        gtk_selection_data_set_text(data, copiedText.data(), int(copiedText.size()));
    else
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(copiedPng.data()), int(copiedPng.size()));
}

void clearMixed(GtkClipboard*, gpointer) { }

// Clipboard commands: true when the command was one of them.
bool handleClipboard(const std::vector<std::string>& parts)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (parts[0] == "clip-text" && parts.size() >= 2) {
        const std::string text = fromHex(parts[1]);
        gtk_clipboard_set_text(clipboard, text.data(), int(text.size()));
        reply("ok");
        return true;
    }
    if ((parts[0] == "clip-mixed" && parts.size() >= 4) || (parts[0] == "clip-picture" && parts.size() >= 3)) {
        GdkPixbuf* pixbuf = picture(std::stoi(parts[1]), std::stoi(parts[2]));
        if (parts[0] == "clip-picture") {
            gtk_clipboard_set_image(clipboard, pixbuf);
        } else {
            gchar* buffer = nullptr;
            gsize size = 0;
            gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
            copiedPng.assign(buffer, size);
            g_free(buffer);
            copiedText = fromHex(parts[3]);
            static GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                               {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                                               {const_cast<gchar*>("image/png"), 0, 1}};
            gtk_clipboard_set_with_data(clipboard, targets, 3, serveMixed, clearMixed, nullptr);
        }
        g_object_unref(pixbuf);
        reply("ok");
        return true;
    }
    if (parts[0] == "clip-read") {
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        const std::string copied = text ? text : "";
        g_free(text);
        std::string png;
        if (GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern("image/png", FALSE))) {
            const int length = gtk_selection_data_get_length(data);
            if (length > 0)
                png.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), size_t(length));
            gtk_selection_data_free(data);
        }
        gchar* digest =
            g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png.data()), png.size());
        reply("clip " + toHex(copied) + ' ' + std::to_string(png.size()) + ' ' + digest);
        g_free(digest);
        return true;
    }
    return false;
}

GtkWidget* widgetNamed(const std::string& name)
{
    if (name == "line")
        return line;
    if (name == "area")
        return area;
    if (name == "password")
        return password;
    if (name == "note")
        return note;
    if (name == "canvas")
        return canvas;
    return nullptr;
}

gboolean drawCanvas(GtkWidget* widget, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 1, 1, gtk_widget_has_focus(widget) ? 0.94 : 1);
    cairo_paint(cr);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, canvasText.text.c_str());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 6, 8);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return TRUE;
}

// The word processor's copy: its text with the NUL that ends the string, in every text format.
void setTextWithNul(GtkClipboard* clipboard, const std::string& text)
{
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                             {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                                             {const_cast<gchar*>("STRING"), 0, 0},
                                             {const_cast<gchar*>("TEXT"), 0, 0}};
    auto* copy = new std::string(text);
    copy->push_back('\0');
    gtk_clipboard_set_with_data(
        clipboard, targets, G_N_ELEMENTS(targets),
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
            const auto* bytes = static_cast<const std::string*>(owned);
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(bytes->data()), int(bytes->size()));
        },
        [](GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }, copy);
}

gboolean canvasKey(GtkWidget* widget, GdkEventKey* event, gpointer)
{
    const bool control = event->state & GDK_CONTROL_MASK;
    const bool shift = event->state & GDK_SHIFT_MASK;
    const guint key = gdk_keyval_to_lower(event->keyval);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    CanvasText& t = canvasText;
    const std::string before = t.text;
    if (control && key == GDK_KEY_a) {
        t.anchor = 0;
        t.caret = t.length();
    } else if (control && (key == GDK_KEY_c || key == GDK_KEY_x)) {
        if (t.caret != t.anchor) {
            const std::string selected = t.selected();
            if (wordProcessor)
                setTextWithNul(clipboard, selected);
            else
                gtk_clipboard_set_text(clipboard, selected.c_str(), int(selected.size()));
        }
        if (key == GDK_KEY_x)
            t.replaceSelection({});
    } else if (control && key == GDK_KEY_v) {
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        t.replaceSelection(text ? text : "");
        g_free(text);
    } else if (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_Right) {
        const long step = event->keyval == GDK_KEY_Left ? -1 : 1;
        if (!shift && t.caret != t.anchor && wordProcessor)
            t.caret = std::clamp(t.caret + step, 0L, t.length());
        else if (!shift && t.caret != t.anchor)
            t.caret = step < 0 ? t.start() : t.end();
        else
            t.caret = std::clamp(t.caret + step, 0L, t.length());
        if (!shift)
            t.anchor = t.caret;
    } else if (event->keyval == GDK_KEY_BackSpace) {
        if (t.caret == t.anchor)
            t.anchor = std::max(0L, t.caret - 1);
        t.replaceSelection({});
    } else if (const gunichar c = gdk_keyval_to_unicode(event->keyval); c >= 0x20 && c != 0x7f && !control) {
        char utf8[8] = {};
        g_unichar_to_utf8(c, utf8);
        t.replaceSelection(utf8);
    } else {
        return FALSE;
    }
    gtk_widget_queue_draw(widget);
    if (canvasWatched && t.text != before) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        reply("changed " + toHex(t.text) + ' '
              + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    }
    return TRUE;
}

std::string textOf(GtkWidget* w)
{
    if (w == canvas)
        return canvasText.text;
    if (GTK_IS_ENTRY(w))
        return gtk_entry_get_text(GTK_ENTRY(w));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

// Typed the next time some text is selected, at once, before anything else runs here.
struct TypeOnSelection {
    std::string text;
    gulong handler = 0;
};

// A watched field's text changed: its text, stamped with the steady clock.
void reportChange(const std::string& text)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    reply("changed " + (text.empty() ? std::string("-") : toHex(text)) + ' '
          + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

void fieldChanged(gpointer, gpointer data)
{
    reportChange(textOf(static_cast<GtkWidget*>(data)));
}

void watch(GtkWidget* field)
{
    if (GTK_IS_ENTRY(field))
        g_signal_connect(field, "changed", G_CALLBACK(fieldChanged), field);
    else
        g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), "changed", G_CALLBACK(fieldChanged), field);
}

// Menus of menus, each item with its accessible: what sits ahead of a full editor's document.
GtkWidget* menuBar()
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (int m = 0; m < 10; ++m) {
        GtkWidget* top = gtk_menu_item_new_with_label(("Menu " + std::to_string(m + 1)).c_str());
        GtkWidget* menu = gtk_menu_new();
        for (int i = 0; i < 20; ++i) {
            GtkWidget* item = gtk_menu_item_new_with_label(("Item " + std::to_string(i + 1)).c_str());
            GtkWidget* sub = gtk_menu_new();
            for (int k = 0; k < 15; ++k)
                gtk_menu_shell_append(GTK_MENU_SHELL(sub),
                                      gtk_menu_item_new_with_label(("Entry " + std::to_string(k + 1)).c_str()));
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

void typeIfSelected(GObject* object, GParamSpec*, gpointer data)
{
    auto* pending = static_cast<TypeOnSelection*>(data);
    const bool selected = GTK_IS_TEXT_BUFFER(object)
        ? gtk_text_buffer_get_has_selection(GTK_TEXT_BUFFER(object))
        : gtk_editable_get_selection_bounds(GTK_EDITABLE(object), nullptr, nullptr);
    if (!selected)
        return;
    g_signal_handler_disconnect(object, pending->handler);
    pictokey::targets::typeThroughServer(pending->text);
    pictokey::targets::reportTypedOnSelection();
    delete pending;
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
        gtk_main_quit();
        return;
    }
    if (handleClipboard(parts))
        return;
    GtkWidget* target = parts.size() > 1 ? widgetNamed(parts[1]) : nullptr;
    if (!target) {
        reply("error unknown field");
        return;
    }
    if (target == canvas && (parts[0] == "set" || parts[0] == "select" || parts[0] == "get" || parts[0] == "watch")) {
        CanvasText& t = canvasText;
        if (parts[0] == "watch") {
            canvasWatched = true;
        } else if (parts[0] == "set" && parts.size() >= 3) {
            t.text = fromHex(parts[2]);
            t.caret = t.anchor = parts.size() > 3 ? charsFromUtf16(t.text, std::stol(parts[3])) : t.length();
            gtk_widget_queue_draw(canvas);
        } else if (parts[0] == "select" && parts.size() >= 4) {
            t.anchor = charsFromUtf16(t.text, std::stol(parts[2]));
            t.caret = charsFromUtf16(t.text, std::stol(parts[3]));
            gtk_widget_queue_draw(canvas);
        } else if (parts[0] == "get") {
            reply("text " + toHex(t.text) + ' ' + std::to_string(utf16FromChars(t.text, t.start())) + ' '
                  + std::to_string(utf16FromChars(t.text, t.end())) + ' '
                  + std::to_string(utf16FromChars(t.text, t.caret)));
            return;
        }
        reply("ok");
        return;
    }
    if (parts[0] == "watch") {
        watch(target);
        reply("ok");
    } else if (parts[0] == "focus") {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(target);
        reply("ok");
    } else if (parts[0] == "set" && parts.size() >= 3) {
        const std::string text = fromHex(parts[2]);
        const long caretUnits = parts.size() > 3 ? std::stol(parts[3]) : -1;
        if (GTK_IS_ENTRY(target)) {
            gtk_entry_set_text(GTK_ENTRY(target), text.c_str());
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
        if (GTK_IS_ENTRY(target)) {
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
        if (GTK_IS_ENTRY(target)) {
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
    } else if (parts[0] == "type-return" && parts.size() >= 4) {
        // The text, then Return MS milliseconds after its last key, typed while the editor runs on.
        pictokey::targets::typeThenReturnSoon(fromHex(parts[2]), std::stoi(parts[3]));
        reply("ok");
    } else if (parts[0] == "type-on-selection" && parts.size() >= 3) {
        auto* pending = new TypeOnSelection{fromHex(parts[2]), 0};
        if (GTK_IS_ENTRY(target))
            pending->handler = g_signal_connect(target, "notify::selection-bound", G_CALLBACK(typeIfSelected), pending);
        else
            pending->handler = g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(target)),
                                                "notify::has-selection", G_CALLBACK(typeIfSelected), pending);
        reply("ok");
    } else if (parts[0] == "where" && parts.size() >= 3 && GTK_IS_ENTRY(target)) {
        GtkEntry* entry = GTK_ENTRY(target);
        const std::string text = textOf(target);
        const long chars = charsFromUtf16(text, std::stol(parts[2]));
        const int byteIndex = int(g_utf8_offset_to_pointer(text.c_str(), chars) - text.c_str());
        PangoRectangle position;
        pango_layout_index_to_pos(gtk_entry_get_layout(entry), gtk_entry_text_index_to_layout_index(entry, byteIndex),
                                  &position);
        int layoutX = 0, layoutY = 0;
        gtk_entry_get_layout_offsets(entry, &layoutX, &layoutY);
        int inWindowX = 0, inWindowY = 0, rootX = 0, rootY = 0;
        gtk_widget_translate_coordinates(target, window, 0, 0, &inWindowX, &inWindowY);
        gdk_window_get_origin(gtk_widget_get_window(window), &rootX, &rootY);
        const int x = rootX + inWindowX;
        const int y = rootY + inWindowY;
        reply("where " + std::to_string(x) + ' ' + std::to_string(y) + ' '
              + std::to_string(gtk_widget_get_allocated_width(target)) + ' '
              + std::to_string(gtk_widget_get_allocated_height(target)) + ' '
              + std::to_string(x + layoutX + PANGO_PIXELS(position.x)));
    } else {
        reply("error unknown command");
    }
}

gboolean onInput(GIOChannel*, GIOCondition condition, gpointer)
{
    char buffer[4096];
    const ssize_t n = (condition & G_IO_IN) ? ::read(STDIN_FILENO, buffer, sizeof buffer) : 0;
    if (n <= 0) {
        gtk_main_quit(); // the driver went away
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

int main(int argc, char** argv)
{
    // Before GTK takes its window class from it.
    const char* windowClass = std::getenv("PICTOKEY_EDITOR_CLASS");
    g_set_prgname(windowClass && *windowClass ? windowClass : "pictokey-gtk-editor");
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "GTK editor");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    gtk_window_move(GTK_WINDOW(window), 500, 40);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    if (const char* processor = std::getenv("PICTOKEY_EDITOR_WORD_PROCESSOR"))
        wordProcessor = std::string(processor) == "1";
    if (const char* menus = std::getenv("PICTOKEY_EDITOR_MENU_BAR"); menus && std::string(menus) == "1")
        gtk_box_pack_start(GTK_BOX(box), menuBar(), FALSE, FALSE, 0);
    line = gtk_entry_new();
    gtk_widget_set_name(line, "line");
    area = gtk_text_view_new();
    gtk_widget_set_name(area, "area");
    gtk_widget_set_size_request(area, 400, 150);
    password = gtk_entry_new();
    gtk_widget_set_name(password, "password");
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    note = gtk_text_view_new();
    gtk_widget_set_name(note, "note");
    gtk_widget_set_size_request(note, 400, 40);
    atk_object_set_role(gtk_widget_get_accessible(note), ATK_ROLE_ENTRY);
    gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);
    canvas = gtk_drawing_area_new();
    gtk_widget_set_name(canvas, "canvas");
    gtk_widget_set_can_focus(canvas, TRUE);
    gtk_widget_set_size_request(canvas, 400, 36);
    gtk_widget_add_events(canvas, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(canvas, "draw", G_CALLBACK(drawCanvas), nullptr);
    g_signal_connect(canvas, "key-press-event", G_CALLBACK(canvasKey), nullptr);
    gtk_box_pack_start(GTK_BOX(box), canvas, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_timeout_add(200, announce, nullptr);
    gtk_main();
    return 0;
}
