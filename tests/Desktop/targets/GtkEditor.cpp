// A small GTK3 editor the desktop tests drive: an entry, a text view, a
// password entry and "note", a text view that calls itself an entry (a
// multi-line entry, as some applications expose theirs). Same command protocol as QtEditor.cpp: texts as hex-encoded
// UTF-8, positions in UTF-16 units (GTK counts code points; converted here).
// "where NAME POS" answers for an entry in root-window pixels, from its own layout.
#include <gtk/gtk.h>

#include <cstdio>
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
    return nullptr;
}

std::string textOf(GtkWidget* w)
{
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
    g_set_prgname("pictokey-gtk-editor"); // before GTK takes its window class from it
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "GTK editor");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    gtk_window_move(GTK_WINDOW(window), 500, 40);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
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
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_timeout_add(200, announce, nullptr);
    gtk_main();
    return 0;
}
