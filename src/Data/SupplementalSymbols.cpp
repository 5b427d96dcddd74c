#include "Data/SupplementalSymbols.h"

#include "Foundation/Text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Row = SupplementalSymbols::Row;

// A row of one scalar; its English name is the scalar's Unicode name, lower-cased.
Row row(char32_t scalar, QString title, QList<QString> keywords)
{
    return Row{QString::fromUcs4(&scalar, 1), std::move(title), Text::characterName(scalar).toLower(),
               std::move(keywords)};
}

// The same, with the text-presentation selector: these scalars default to emoji style.
Row textRow(char32_t scalar, QString title, QList<QString> keywords)
{
    Row result = row(scalar, std::move(title), std::move(keywords));
    result.value.append(QChar(0xFE0E));
    return result;
}

// Numbered forms: "<group> <n>" with the number as the only row keyword.
QList<Row> numberedRows(char32_t first, int from, int to, const QString& titlePrefix)
{
    QList<Row> rows;
    for (int n = from; n <= to; ++n) {
        const QString number = QString::number(n);
        rows.append(row(first + static_cast<char32_t>(n - from), titlePrefix + u' ' + number, {number}));
    }
    return rows;
}

QList<Row> superscriptsAndSubscripts()
{
    static const char32_t superscriptDigits[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                                 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    static const char* const superscriptWords[] = {"零",     "一次方", "平方",   "立方",   "四次方",
                                                   "五次方", "六次方", "七次方", "八次方", "九次方"};
    static const char* const subscriptWords[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

    QList<Row> rows;
    for (int digit = 0; digit <= 9; ++digit) {
        const QString number = QString::number(digit);
        QList<QString> keywords{QString::fromUtf8(superscriptWords[digit])};
        if (digit == 2)
            keywords << u"squared"_s;
        if (digit == 3)
            keywords << u"cubed"_s;
        keywords << u"superscript "_s + number;
        rows.append(row(superscriptDigits[digit], u"上標數字 "_s + number, keywords));
    }
    rows.append(row(0x207A, u"上標加號"_s, {u"正號"_s, u"superscript plus"_s}));
    rows.append(row(0x207B, u"上標減號"_s, {u"負號"_s, u"superscript minus"_s}));
    for (int digit = 0; digit <= 9; ++digit) {
        const QString number = QString::number(digit);
        rows.append(row(0x2080 + static_cast<char32_t>(digit), u"下標數字 "_s + number,
                        {QString::fromUtf8(subscriptWords[digit]), u"subscript "_s + number}));
    }
    rows.append(row(0x208A, u"下標加號"_s, {u"正號"_s, u"subscript plus"_s}));
    rows.append(row(0x208B, u"下標減號"_s, {u"負號"_s, u"subscript minus"_s}));
    return rows;
}

} // namespace

QString SupplementalSymbols::identifierCode(const QString& value)
{
    QStringList pieces;
    for (char32_t scalar : Text::scalars(value))
        pieces.append(QString::number(static_cast<uint>(scalar), 16));
    return pieces.join(u'-');
}

const QList<EmojiItem>& SupplementalSymbols::supplementalItems()
{
    static const QList<EmojiItem> items = build();
    return items;
}

QList<EmojiItem> SupplementalSymbols::group(const QString& name, const QList<QString>& keywords, const QList<Row>& rows)
{
    QList<EmojiItem> items;
    items.reserve(rows.size());
    for (const Row& r : rows) {
        // Group name, group keywords, row keywords: the group name is always the first
        // keyword (the library's symbol tabs sort by it); repeats are kept.
        QList<QString> itemKeywords;
        itemKeywords.reserve(1 + keywords.size() + r.keywords.size());
        itemKeywords << name << keywords << r.keywords;
        items.append(EmojiItem{u"symbol-u"_s + identifierCode(r.value), r.value, r.title, r.englishName,
                               EmojiItem::Kind::Symbol, u"符號"_s, std::move(itemKeywords), false});
    }
    return items;
}

QList<EmojiItem> SupplementalSymbols::build()
{
    QList<EmojiItem> items;
    items.reserve(461);

    items << group(
        u"箭頭"_s, {u"箭頭"_s, u"方向"_s, u"arrow"_s, u"direction"_s},
        {
            row(0x2190, u"向左箭頭"_s, {u"左"_s, u"left"_s}),
            row(0x2191, u"向上箭頭"_s, {u"上"_s, u"up"_s}),
            row(0x2192, u"向右箭頭"_s, {u"右"_s, u"right"_s}),
            row(0x2193, u"向下箭頭"_s, {u"下"_s, u"down"_s}),
            textRow(0x2194, u"左右箭頭"_s, {u"左右"_s, u"left right"_s}),
            textRow(0x2195, u"上下箭頭"_s, {u"上下"_s, u"up down"_s}),
            textRow(0x2196, u"左上箭頭"_s, {u"左上"_s, u"up left"_s, u"northwest"_s}),
            textRow(0x2197, u"右上箭頭"_s, {u"右上"_s, u"up right"_s, u"northeast"_s}),
            textRow(0x2198, u"右下箭頭"_s, {u"右下"_s, u"down right"_s, u"southeast"_s}),
            textRow(0x2199, u"左下箭頭"_s, {u"左下"_s, u"down left"_s, u"southwest"_s}),
            row(0x219A, u"向左劃線箭頭"_s, {u"劃線"_s, u"left"_s, u"stroke"_s}),
            row(0x219B, u"向右劃線箭頭"_s, {u"劃線"_s, u"right"_s, u"stroke"_s}),
            row(0x219C, u"向左波浪箭頭"_s, {u"波浪"_s, u"left"_s, u"wave"_s}),
            row(0x219D, u"向右波浪箭頭"_s, {u"波浪"_s, u"right"_s, u"wave"_s}),
            row(0x219E, u"向左雙頭箭頭"_s, {u"雙頭"_s, u"left"_s, u"two headed"_s}),
            row(0x21A0, u"向右雙頭箭頭"_s, {u"雙頭"_s, u"right"_s, u"two headed"_s}),
            row(0x21A2, u"向左帶尾箭頭"_s, {u"帶尾"_s, u"left"_s, u"tail"_s}),
            row(0x21A3, u"向右帶尾箭頭"_s, {u"帶尾"_s, u"right"_s, u"tail"_s}),
            row(0x21A4, u"自直槓向左箭頭"_s, {u"映射"_s, u"left"_s, u"maps from"_s}),
            row(0x21A6, u"自直槓向右箭頭"_s, {u"映射"_s, u"right"_s, u"maps to"_s, u"mapsto"_s}),
            textRow(0x21A9, u"向左彎的右箭頭"_s, {u"返回"_s, u"回覆"_s, u"hook"_s, u"return"_s, u"reply"_s}),
            textRow(0x21AA, u"向右彎的左箭頭"_s, {u"前往"_s, u"轉寄"_s, u"hook"_s, u"forward"_s}),
            row(0x21AB, u"向左環形箭頭"_s, {u"環形"_s, u"left"_s, u"loop"_s}),
            row(0x21AC, u"向右環形箭頭"_s, {u"環形"_s, u"right"_s, u"loop"_s}),
            row(0x21AD, u"左右波浪箭頭"_s, {u"波浪"_s, u"left right"_s, u"wave"_s}),
            row(0x21AE, u"左右劃線箭頭"_s, {u"劃線"_s, u"left right"_s, u"stroke"_s}),
            row(0x21B0, u"向上左折箭頭"_s, {u"折角"_s, u"up"_s, u"tip left"_s}),
            row(0x21B1, u"向上右折箭頭"_s, {u"折角"_s, u"up"_s, u"tip right"_s}),
            row(0x21B2, u"向下左折箭頭"_s, {u"折角"_s, u"down"_s, u"tip left"_s}),
            row(0x21B3, u"向下右折箭頭"_s, {u"縮排"_s, u"子項目"_s, u"down"_s, u"tip right"_s, u"indent"_s}),
            row(0x21B4, u"向右下折箭頭"_s, {u"折角"_s, u"right"_s, u"corner down"_s}),
            row(0x21B5, u"換行箭頭"_s, {u"換行"_s, u"enter"_s, u"return"_s}),
            row(0x21B6, u"逆時針箭頭"_s, {u"復原"_s, u"undo"_s, u"counterclockwise"_s}),
            row(0x21B7, u"順時針箭頭"_s, {u"重做"_s, u"redo"_s, u"clockwise"_s}),
            row(0x21BA, u"逆時針圓圈箭頭"_s, {u"旋轉"_s, u"重新整理"_s, u"anticlockwise"_s, u"rotate"_s, u"refresh"_s}),
            row(0x21BB, u"順時針圓圈箭頭"_s, {u"重新載入"_s, u"重新整理"_s, u"clockwise"_s, u"reload"_s, u"refresh"_s}),
            row(0x21BC, u"向左上倒鉤魚叉"_s, {u"魚叉"_s, u"harpoon"_s, u"left"_s, u"barb up"_s}),
            row(0x21BD, u"向左下倒鉤魚叉"_s, {u"魚叉"_s, u"harpoon"_s, u"left"_s, u"barb down"_s}),
            row(0x21C0, u"向右上倒鉤魚叉"_s, {u"魚叉"_s, u"harpoon"_s, u"right"_s, u"barb up"_s}),
            row(0x21C1, u"向右下倒鉤魚叉"_s, {u"魚叉"_s, u"harpoon"_s, u"right"_s, u"barb down"_s}),
            row(0x21C4, u"右左相疊箭頭"_s, {u"交換"_s, u"雙向"_s, u"exchange"_s, u"swap"_s, u"right over left"_s}),
            row(0x21C5, u"上下並列箭頭"_s, {u"排序"_s, u"上下"_s, u"up down"_s, u"sort"_s}),
            row(0x21C6, u"左右相疊箭頭"_s, {u"交換"_s, u"雙向"_s, u"exchange"_s, u"left over right"_s}),
            row(0x21CB, u"左右相疊魚叉"_s, {u"可逆"_s, u"平衡"_s, u"equilibrium"_s, u"harpoon"_s}),
            row(0x21CC, u"右左相疊魚叉"_s,
                {u"可逆反應"_s, u"化學平衡"_s, u"equilibrium"_s, u"reversible"_s, u"harpoon"_s}),
            row(0x21D0, u"向左雙線箭頭"_s, {u"左"_s, u"left"_s, u"double arrow"_s, u"implied by"_s}),
            row(0x21D1, u"向上雙線箭頭"_s, {u"上"_s, u"up"_s, u"double arrow"_s}),
            row(0x21D2, u"向右雙線箭頭"_s, {u"推出"_s, u"implies"_s}),
            row(0x21D3, u"向下雙線箭頭"_s, {u"下"_s, u"down"_s, u"double arrow"_s}),
            row(0x21D4, u"左右雙線箭頭"_s, {u"若且唯若"_s, u"iff"_s, u"equivalent"_s}),
            row(0x21D5, u"上下雙線箭頭"_s, {u"上下"_s, u"up down"_s, u"double arrow"_s}),
            row(0x21D6, u"左上雙線箭頭"_s, {u"左上"_s, u"up left"_s, u"double arrow"_s}),
            row(0x21D7, u"右上雙線箭頭"_s, {u"右上"_s, u"up right"_s, u"double arrow"_s}),
            row(0x21D8, u"右下雙線箭頭"_s, {u"右下"_s, u"down right"_s, u"double arrow"_s}),
            row(0x21D9, u"左下雙線箭頭"_s, {u"左下"_s, u"down left"_s, u"double arrow"_s}),
            row(0x21E0, u"向左虛線箭頭"_s, {u"虛線"_s, u"left"_s, u"dashed"_s}),
            row(0x21E1, u"向上虛線箭頭"_s, {u"虛線"_s, u"up"_s, u"dashed"_s}),
            row(0x21E2, u"向右虛線箭頭"_s, {u"虛線"_s, u"right"_s, u"dashed"_s}),
            row(0x21E3, u"向下虛線箭頭"_s, {u"虛線"_s, u"down"_s, u"dashed"_s}),
            row(0x21E4, u"向左靠邊箭頭"_s, {u"反向定位"_s, u"left tab"_s, u"back tab"_s}),
            row(0x21E5, u"向右靠邊箭頭"_s, {u"定位鍵"_s, u"tab"_s, u"right tab"_s}),
            row(0x21E6, u"向左空心箭頭"_s, {u"空心"_s, u"left"_s, u"hollow"_s}),
            row(0x21E8, u"向右空心箭頭"_s, {u"空心"_s, u"right"_s, u"hollow"_s}),
            row(0x21E9, u"向下空心箭頭"_s, {u"空心"_s, u"down"_s, u"hollow"_s}),
            row(0x21EA, u"大寫鎖定箭頭"_s, {u"大寫"_s, u"caps lock"_s}),
            row(0x27F5, u"長向左箭頭"_s, {u"長箭頭"_s, u"long left"_s}),
            row(0x27F6, u"長向右箭頭"_s, {u"長箭頭"_s, u"long right"_s}),
            row(0x27F7, u"長左右箭頭"_s, {u"長箭頭"_s, u"long left right"_s}),
            row(0x27F8, u"長向左雙線箭頭"_s, {u"長箭頭"_s, u"long left"_s, u"double arrow"_s}),
            row(0x27F9, u"長向右雙線箭頭"_s, {u"推出"_s, u"long right"_s, u"implies"_s}),
            row(0x27FA, u"長左右雙線箭頭"_s, {u"若且唯若"_s, u"long left right"_s, u"iff"_s}),
            row(0x27FC, u"長自直槓向右箭頭"_s, {u"映射"_s, u"long maps to"_s, u"mapsto"_s}),
        });

    items << group(u"鍵盤"_s, {u"鍵盤"_s, u"快捷鍵"_s, u"keyboard"_s, u"key"_s, u"shortcut"_s},
                   {
                       row(0x2318, u"Command 鍵"_s, {u"命令鍵"_s, u"蘋果鍵"_s, u"command"_s, u"cmd"_s}),
                       row(0x2325, u"Option 鍵"_s, {u"選項鍵"_s, u"option"_s, u"alt"_s}),
                       row(0x2303, u"Control 鍵"_s, {u"控制鍵"_s, u"control"_s, u"ctrl"_s}),
                       row(0x21E7, u"Shift 鍵"_s, {u"上檔鍵"_s, u"shift"_s}),
                       row(0x238B, u"Escape 鍵"_s, {u"跳脫鍵"_s, u"escape"_s, u"esc"_s}),
                       row(0x232B, u"刪除鍵"_s, {u"倒退鍵"_s, u"退格"_s, u"delete"_s, u"backspace"_s}),
                       row(0x2326, u"向後刪除鍵"_s, {u"刪除"_s, u"forward delete"_s, u"del"_s}),
                       row(0x23CE, u"Return 鍵"_s, {u"換行"_s, u"return"_s, u"enter"_s}),
                       row(0x2324, u"Enter 鍵"_s, {u"輸入鍵"_s, u"enter"_s}),
                       row(0x2423, u"可見空白"_s, {u"空白鍵"_s, u"space"_s, u"spacebar"_s}),
                       textRow(0x23CF, u"退出鍵"_s, {u"退出"_s, u"eject"_s}),
                       row(0x23FB, u"電源符號"_s, {u"電源"_s, u"開關機"_s, u"power"_s}),
                       row(0x23FC, u"電源開關符號"_s, {u"開關"_s, u"power"_s, u"on off"_s, u"toggle"_s}),
                       row(0x23FD, u"開機符號"_s, {u"開機"_s, u"power on"_s}),
                       row(0x23FE, u"睡眠符號"_s, {u"睡眠"_s, u"休眠"_s, u"sleep"_s}),
                       row(0x2327, u"清除鍵"_s, {u"清除"_s, u"clear"_s}),
                       row(0x2302, u"首頁鍵"_s, {u"首頁"_s, u"房屋"_s, u"home"_s, u"house"_s}),
                       textRow(0x2328, u"鍵盤符號"_s, {u"keyboard"_s}),
                   });

    items << group(
        u"勾叉與清單"_s, {u"清單"_s, u"標記"_s, u"checklist"_s, u"mark"_s},
        {
            row(0x2713, u"勾選"_s, {u"打勾"_s, u"勾勾"_s, u"check"_s, u"tick"_s}),
            textRow(0x2714, u"粗勾選"_s, {u"打勾"_s, u"勾號"_s, u"check mark"_s, u"heavy check"_s}),
            row(0x2717, u"叉號"_s, {u"打叉"_s, u"錯誤"_s, u"cross"_s, u"ballot x"_s, u"wrong"_s}),
            row(0x2718, u"粗叉號"_s, {u"打叉"_s, u"錯誤"_s, u"cross"_s, u"heavy ballot x"_s, u"wrong"_s}),
            row(0x2610, u"未勾選方框"_s, {u"核取方塊"_s, u"checkbox"_s, u"unchecked"_s}),
            textRow(0x2611, u"已勾選方框"_s, {u"核取方塊"_s, u"已勾選"_s, u"checkbox"_s, u"checked"_s}),
            row(0x2612, u"打叉方框"_s, {u"核取方塊"_s, u"打叉"_s, u"checkbox"_s, u"crossed"_s}),
            row(0x2022, u"項目符號"_s, {u"項目號"_s, u"圓點"_s, u"bullet"_s, u"dot"_s}),
            row(0x25E6, u"空心項目符號"_s, {u"項目號"_s, u"空心圓點"_s, u"white bullet"_s, u"hollow bullet"_s}),
            row(0x2023, u"三角項目符號"_s, {u"項目號"_s, u"三角"_s, u"triangular bullet"_s}),
            row(0x2043, u"連字號項目符號"_s, {u"項目號"_s, u"短橫"_s, u"hyphen bullet"_s}),
            row(0x203B, u"參考標記"_s, {u"註記"_s, u"米字號"_s, u"reference"_s, u"note"_s}),
            row(0x2020, u"劍號"_s, {u"劍標"_s, u"短劍號"_s, u"註腳"_s, u"dagger"_s, u"obelisk"_s}),
            row(0x2021, u"雙劍號"_s, {u"雙劍標"_s, u"註腳"_s, u"double dagger"_s}),
            row(0x00A7, u"章節符號"_s, {u"分節符號"_s, u"章節"_s, u"section"_s}),
            row(0x00B6, u"段落符號"_s, {u"段落標記"_s, u"段落"_s, u"pilcrow"_s, u"paragraph"_s}),
        });

    items << group(
        u"星號與幾何"_s, {u"幾何"_s, u"圖形"_s, u"shape"_s, u"geometry"_s},
        {
            row(0x2605, u"實心五角星"_s, {u"星星"_s, u"星號"_s, u"star"_s}),
            row(0x2606, u"空心五角星"_s, {u"星星"_s, u"星號"_s, u"star"_s, u"white star"_s}),
            row(0x2726, u"實心四角星"_s, {u"閃亮"_s, u"星星"_s, u"four pointed star"_s, u"sparkle"_s}),
            row(0x2727, u"空心四角星"_s, {u"閃亮"_s, u"星星"_s, u"white four pointed star"_s, u"sparkle"_s}),
            row(0x2729, u"描邊空心星"_s, {u"星星"_s, u"outlined star"_s}),
            row(0x272A, u"圓圈白星"_s, {u"星星"_s, u"circled star"_s}),
            row(0x272B, u"中空黑星"_s, {u"星星"_s, u"open centre star"_s}),
            row(0x272C, u"黑心白星"_s, {u"星星"_s, u"black centre star"_s}),
            row(0x272D, u"描邊黑星"_s, {u"星星"_s, u"outlined black star"_s}),
            row(0x272E, u"粗描邊黑星"_s, {u"星星"_s, u"heavy outlined star"_s}),
            row(0x272F, u"風車星"_s, {u"星星"_s, u"風車"_s, u"pinwheel star"_s}),
            row(0x2730, u"陰影白星"_s, {u"星星"_s, u"shadowed star"_s}),
            row(0x2731, u"粗星號"_s, {u"星號"_s, u"asterisk"_s, u"heavy asterisk"_s}),
            textRow(0x2733, u"八輻星號"_s, {u"八芒星"_s, u"星號"_s, u"asterisk"_s, u"eight spoked"_s}),
            textRow(0x2734, u"八角星"_s, {u"星星"_s, u"eight pointed star"_s}),
            row(0x273B, u"淚滴輻星號"_s, {u"星號"_s, u"花形"_s, u"teardrop asterisk"_s}),
            row(0x273D, u"粗淚滴輻星號"_s, {u"星號"_s, u"花形"_s, u"heavy teardrop asterisk"_s}),
            row(0x2756, u"四菱形"_s, {u"菱形"_s, u"裝飾"_s, u"diamond"_s, u"ornament"_s}),
            row(0x25CF, u"實心圓"_s, {u"圓形"_s, u"圓點"_s, u"circle"_s, u"dot"_s}),
            row(0x25CB, u"空心圓"_s, {u"圓形"_s, u"圓圈"_s, u"circle"_s, u"ring"_s}),
            row(0x25CE, u"雙圓圈"_s, {u"同心圓"_s, u"靶心"_s, u"bullseye"_s, u"double circle"_s, u"target"_s}),
            row(0x25C9, u"魚眼圓"_s, {u"圓點"_s, u"圓圈"_s, u"fisheye"_s, u"circled dot"_s}),
            row(0x25CC, u"虛線圓"_s, {u"虛線"_s, u"圓圈"_s, u"dotted circle"_s}),
            row(0x25D0, u"左半實心圓"_s, {u"半圓"_s, u"half circle"_s, u"left half"_s}),
            row(0x25D1, u"右半實心圓"_s, {u"半圓"_s, u"half circle"_s, u"right half"_s}),
            row(0x25D2, u"下半實心圓"_s, {u"半圓"_s, u"half circle"_s, u"lower half"_s}),
            row(0x25D3, u"上半實心圓"_s, {u"半圓"_s, u"half circle"_s, u"upper half"_s}),
            row(0x25D4, u"四分之一實心圓"_s, {u"圓餅圖"_s, u"quarter circle"_s, u"pie"_s}),
            row(0x25D5, u"四分之三實心圓"_s, {u"圓餅圖"_s, u"three quarters circle"_s, u"pie"_s}),
            row(0x25A0, u"實心方塊"_s, {u"方形"_s, u"正方形"_s, u"square"_s}),
            row(0x25A1, u"空心方塊"_s, {u"方形"_s, u"正方形"_s, u"square"_s, u"white square"_s}),
            row(0x25A3, u"方中方"_s, {u"方形"_s, u"square in square"_s}),
            textRow(0x25AA, u"黑色小方塊"_s, {u"方形"_s, u"small square"_s}),
            textRow(0x25AB, u"白色小方塊"_s, {u"方形"_s, u"small square"_s, u"white square"_s}),
            row(0x25B2, u"實心正三角形"_s, {u"三角形"_s, u"朝上"_s, u"triangle"_s, u"up"_s}),
            row(0x25B3, u"空心正三角形"_s, {u"三角形"_s, u"朝上"_s, u"triangle"_s, u"up"_s, u"white triangle"_s}),
            row(0x25BC, u"實心倒三角形"_s, {u"三角形"_s, u"朝下"_s, u"triangle"_s, u"down"_s}),
            row(0x25BD, u"空心倒三角形"_s, {u"三角形"_s, u"朝下"_s, u"triangle"_s, u"down"_s, u"white triangle"_s}),
            textRow(0x25C0, u"實心左三角形"_s, {u"三角形"_s, u"倒轉"_s, u"triangle"_s, u"left"_s, u"reverse"_s}),
            row(0x25C1, u"空心左三角形"_s, {u"三角形"_s, u"朝左"_s, u"triangle"_s, u"left"_s, u"white triangle"_s}),
            textRow(0x25B6, u"實心右三角形"_s, {u"三角形"_s, u"播放"_s, u"triangle"_s, u"right"_s, u"play"_s}),
            row(0x25B7, u"空心右三角形"_s, {u"三角形"_s, u"朝右"_s, u"triangle"_s, u"right"_s, u"white triangle"_s}),
            row(0x25C6, u"實心菱形"_s, {u"菱形"_s, u"diamond"_s}),
            row(0x25C7, u"空心菱形"_s, {u"菱形"_s, u"diamond"_s, u"white diamond"_s}),
            row(0x25C8, u"菱中菱"_s, {u"菱形"_s, u"diamond in diamond"_s}),
            row(0x2B1F, u"實心五邊形"_s, {u"五邊形"_s, u"pentagon"_s}),
            row(0x2B20, u"空心五邊形"_s, {u"五邊形"_s, u"pentagon"_s, u"white pentagon"_s}),
            row(0x2B21, u"空心六邊形"_s, {u"六邊形"_s, u"蜂巢"_s, u"hexagon"_s}),
        });

    items << group(u"數學"_s, {u"數學"_s, u"運算"_s, u"math"_s, u"mathematics"_s},
                   {
                       row(0x00B1, u"正負號"_s, {u"加減"_s, u"plus minus"_s}),
                       row(0x2213, u"負正號"_s, {u"減加"_s, u"minus plus"_s}),
                       row(0x00D7, u"乘號"_s, {u"乘"_s, u"乘法"_s, u"times"_s, u"multiply"_s, u"multiplication"_s}),
                       row(0x00F7, u"除號"_s, {u"除"_s, u"除法"_s, u"divide"_s, u"division"_s}),
                       row(0x2212, u"減號"_s, {u"減"_s, u"減法"_s, u"minus"_s, u"subtract"_s}),
                       row(0x2217, u"星號運算子"_s, {u"星號"_s, u"asterisk operator"_s}),
                       row(0x22C5, u"點運算子"_s, {u"點乘"_s, u"dot operator"_s}),
                       row(0x2219, u"圓點運算子"_s, {u"圓點"_s, u"bullet operator"_s}),
                       row(0x221A, u"平方根"_s, {u"根號"_s, u"square root"_s, u"sqrt"_s, u"radical"_s}),
                       row(0x221B, u"立方根"_s, {u"根號"_s, u"cube root"_s}),
                       row(0x221C, u"四次方根"_s, {u"根號"_s, u"fourth root"_s}),
                       row(0x221E, u"無限大"_s, {u"無限"_s, u"無窮"_s, u"infinity"_s}),
                       row(0x221D, u"正比於"_s, {u"正比"_s, u"proportional"_s}),
                       row(0x2260, u"不等於"_s, {u"不等於"_s, u"not equal"_s}),
                       row(0x2248, u"約等於"_s, {u"約略等於"_s, u"近似"_s, u"approximately"_s, u"almost equal"_s}),
                       row(0x2243, u"漸近等於"_s, {u"漸近"_s, u"asymptotically equal"_s}),
                       row(0x2245, u"全等於"_s, {u"全等"_s, u"同構"_s, u"congruent"_s, u"approximately equal"_s}),
                       row(0x2261, u"恆等於"_s, {u"恆等"_s, u"全等"_s, u"identical"_s, u"equivalent"_s}),
                       row(0x2262, u"不恆等於"_s, {u"不恆等"_s, u"not identical"_s}),
                       row(0x2264, u"小於或等於"_s, {u"小於等於"_s, u"less than or equal"_s, u"le"_s}),
                       row(0x2265, u"大於或等於"_s, {u"大於等於"_s, u"greater than or equal"_s, u"ge"_s}),
                       row(0x226A, u"遠小於"_s, {u"小於"_s, u"much less than"_s}),
                       row(0x226B, u"遠大於"_s, {u"大於"_s, u"much greater than"_s}),
                       row(0x226E, u"不小於"_s, {u"小於"_s, u"not less than"_s}),
                       row(0x226F, u"不大於"_s, {u"大於"_s, u"not greater than"_s}),
                       row(0x2272, u"小於或約等於"_s, {u"小於"_s, u"less than or equivalent"_s}),
                       row(0x2273, u"大於或約等於"_s, {u"大於"_s, u"greater than or equivalent"_s}),
                       row(0x2211, u"總和"_s, {u"求和"_s, u"summation"_s, u"sum"_s}),
                       row(0x220F, u"連乘積"_s, {u"乘積"_s, u"product"_s}),
                       row(0x2210, u"餘積"_s, {u"餘積"_s, u"coproduct"_s}),
                       row(0x222B, u"積分"_s, {u"微積分"_s, u"integral"_s}),
                       row(0x222C, u"二重積分"_s, {u"積分"_s, u"double integral"_s}),
                       row(0x222D, u"三重積分"_s, {u"積分"_s, u"triple integral"_s}),
                       row(0x222E, u"環路積分"_s, {u"積分"_s, u"contour integral"_s}),
                       row(0x2202, u"偏微分"_s, {u"偏導數"_s, u"partial"_s, u"partial differential"_s}),
                       row(0x2207, u"梯度"_s, {u"倒三角形"_s, u"nabla"_s, u"gradient"_s, u"del"_s}),
                       row(0x2206, u"增量"_s, {u"差量"_s, u"三角形"_s, u"increment"_s, u"delta"_s}),
                       row(0x2208, u"屬於"_s, {u"元素"_s, u"element of"_s, u"in"_s}),
                       row(0x2209, u"不屬於"_s, {u"元素"_s, u"not an element of"_s, u"not in"_s}),
                       row(0x220B, u"包含元素"_s, {u"包含"_s, u"contains as member"_s}),
                       row(0x220C, u"不包含元素"_s, {u"不包含"_s, u"does not contain"_s}),
                       row(0x2205, u"空集合"_s, {u"空集"_s, u"empty set"_s}),
                       row(0x2229, u"交集"_s, {u"集合"_s, u"intersection"_s}),
                       row(0x222A, u"聯集"_s, {u"集合"_s, u"union"_s}),
                       row(0x2282, u"子集"_s, {u"包含於"_s, u"subset"_s}),
                       row(0x2283, u"超集"_s, {u"包含"_s, u"superset"_s}),
                       row(0x2286, u"子集或等於"_s, {u"子集"_s, u"subset or equal"_s}),
                       row(0x2287, u"超集或等於"_s, {u"超集"_s, u"superset or equal"_s}),
                       row(0x2284, u"非子集"_s, {u"子集"_s, u"not a subset"_s}),
                       row(0x2285, u"非超集"_s, {u"超集"_s, u"not a superset"_s}),
                       row(0x228A, u"真子集"_s, {u"子集"_s, u"proper subset"_s}),
                       row(0x228B, u"真超集"_s, {u"超集"_s, u"proper superset"_s}),
                       row(0x2200, u"對所有"_s, {u"任意"_s, u"全稱"_s, u"for all"_s, u"forall"_s}),
                       row(0x2203, u"存在"_s, {u"存在量詞"_s, u"there exists"_s, u"exists"_s}),
                       row(0x2204, u"不存在"_s, {u"存在量詞"_s, u"there does not exist"_s}),
                       row(0x00AC, u"否定"_s, {u"非"_s, u"not"_s, u"negation"_s}),
                       row(0x2227, u"邏輯與"_s, {u"且"_s, u"and"_s, u"logical and"_s}),
                       row(0x2228, u"邏輯或"_s, {u"或"_s, u"or"_s, u"logical or"_s}),
                       row(0x2295, u"圈加號"_s, {u"異或"_s, u"circled plus"_s, u"xor"_s, u"direct sum"_s}),
                       row(0x2297, u"圈乘號"_s, {u"張量積"_s, u"circled times"_s, u"tensor product"_s}),
                       row(0x22A5, u"垂直"_s, {u"正交"_s, u"perpendicular"_s, u"up tack"_s}),
                       row(0x2225, u"平行"_s, {u"平行線"_s, u"parallel"_s}),
                       row(0x2226, u"不平行"_s, {u"平行線"_s, u"not parallel"_s}),
                       row(0x2220, u"角"_s, {u"角度"_s, u"angle"_s}),
                       row(0x2221, u"量角"_s, {u"角度"_s, u"measured angle"_s}),
                       row(0x2234, u"所以"_s, {u"因此"_s, u"therefore"_s}),
                       row(0x2235, u"因為"_s, {u"原因"_s, u"because"_s}),
                       row(0x2236, u"比"_s, {u"比例"_s, u"ratio"_s}),
                       row(0x2237, u"比例"_s, {u"比例"_s, u"proportion"_s}),
                       row(0x2026, u"水平省略號"_s, {u"刪節號"_s, u"省略"_s, u"ellipsis"_s}),
                       row(0x22EE, u"垂直省略號"_s, {u"省略"_s, u"vertical ellipsis"_s}),
                       row(0x22EF, u"置中省略號"_s, {u"省略"_s, u"midline ellipsis"_s}),
                       row(0x22F0, u"右上斜省略號"_s, {u"省略"_s, u"diagonal ellipsis"_s, u"up right"_s}),
                       row(0x22F1, u"右下斜省略號"_s, {u"省略"_s, u"diagonal ellipsis"_s, u"down right"_s}),
                   });

    items << group(u"貨幣"_s, {u"貨幣"_s, u"錢幣"_s, u"幣別"_s, u"currency"_s, u"money"_s},
                   {
                       row(0x0024, u"美元符號"_s, {u"美元"_s, u"元"_s, u"dollar"_s, u"usd"_s}),
                       row(0x00A2, u"分幣符號"_s, {u"分"_s, u"美分"_s, u"cent"_s}),
                       row(0x00A3, u"英鎊符號"_s, {u"英鎊"_s, u"pound"_s, u"gbp"_s}),
                       row(0x00A4, u"通用貨幣符號"_s, {u"貨幣"_s, u"currency sign"_s}),
                       row(0x00A5, u"日圓與人民幣符號"_s,
                           {u"日幣"_s, u"日元"_s, u"人民幣"_s, u"yen"_s, u"yuan"_s, u"jpy"_s, u"cny"_s}),
                       row(0x20AC, u"歐元符號"_s, {u"歐元"_s, u"euro"_s, u"eur"_s}),
                       row(0x20A9, u"韓元符號"_s, {u"韓元"_s, u"won"_s, u"krw"_s}),
                       row(0x0E3F, u"泰銖符號"_s, {u"泰銖"_s, u"baht"_s, u"thb"_s}),
                       row(0x20AB, u"越南盾符號"_s, {u"越南盾"_s, u"dong"_s, u"vnd"_s}),
                       row(0x20B9, u"印度盧比符號"_s, {u"盧比"_s, u"rupee"_s, u"inr"_s}),
                       row(0x20B1, u"披索符號"_s, {u"披索"_s, u"比索"_s, u"peso"_s, u"php"_s}),
                       row(0x20BD, u"盧布符號"_s, {u"盧布"_s, u"ruble"_s, u"rub"_s}),
                       row(0x20BA, u"土耳其里拉符號"_s, {u"里拉"_s, u"lira"_s, u"try"_s}),
                       row(0x20B4, u"荷林夫納符號"_s, {u"烏克蘭"_s, u"hryvnia"_s, u"uah"_s}),
                       row(0x20AA, u"新謝克爾符號"_s, {u"以色列"_s, u"shekel"_s, u"ils"_s}),
                       row(0x20A6, u"奈拉符號"_s, {u"奈及利亞"_s, u"naira"_s, u"ngn"_s}),
                       row(0x20A1, u"科朗符號"_s, {u"哥斯大黎加"_s, u"colon"_s, u"crc"_s}),
                       row(0x20BF, u"比特幣符號"_s, {u"比特幣"_s, u"bitcoin"_s, u"btc"_s}),
                       row(0x20AD, u"基普符號"_s, {u"寮國"_s, u"kip"_s, u"lak"_s}),
                       row(0x20AE, u"圖格里克符號"_s, {u"蒙古"_s, u"tugrik"_s, u"mnt"_s}),
                       row(0x20B2, u"瓜拉尼符號"_s, {u"巴拉圭"_s, u"guarani"_s, u"pyg"_s}),
                       row(0x20B5, u"塞地符號"_s, {u"迦納"_s, u"cedi"_s, u"ghs"_s}),
                   });

    items << group(u"單位"_s, {u"單位"_s, u"測量"_s, u"unit"_s, u"measurement"_s},
                   {
                       row(0x00B0, u"度"_s, {u"度數"_s, u"溫度"_s, u"角度"_s, u"degree"_s}),
                       row(0x2103, u"攝氏溫度"_s, {u"攝氏"_s, u"溫度"_s, u"celsius"_s, u"temperature"_s}),
                       row(0x2109, u"華氏溫度"_s, {u"華氏"_s, u"溫度"_s, u"fahrenheit"_s, u"temperature"_s}),
                       row(0x212A, u"克氏溫度"_s, {u"絕對溫度"_s, u"開爾文"_s, u"kelvin"_s}),
                       row(0x00B5, u"微"_s, {u"微米"_s, u"micro"_s, u"mu"_s}),
                       row(0x2030, u"千分比"_s, {u"千分率"_s, u"per mille"_s, u"permille"_s}),
                       row(0x2031, u"萬分比"_s, {u"萬分率"_s, u"per ten thousand"_s, u"basis point"_s}),
                       row(0x2113, u"公升符號"_s, {u"公升"_s, u"liter"_s, u"litre"_s}),
                       row(0x210F, u"約化普朗克常數"_s, {u"普朗克常數"_s, u"h bar"_s, u"planck"_s}),
                       row(0x2126, u"歐姆"_s, {u"電阻"_s, u"ohm"_s}),
                       row(0x212B, u"埃"_s, {u"埃格斯特朗"_s, u"angstrom"_s}),
                       row(0x339C, u"公釐"_s, {u"毫米"_s, u"mm"_s, u"millimetre"_s}),
                       row(0x339D, u"公分"_s, {u"釐米"_s, u"cm"_s, u"centimetre"_s}),
                       row(0x339E, u"公里"_s, {u"千米"_s, u"km"_s, u"kilometre"_s}),
                       row(0x33A1, u"平方公尺"_s, {u"面積"_s, u"square metre"_s, u"m2"_s}),
                       row(0x33A5, u"立方公尺"_s, {u"體積"_s, u"cubic metre"_s, u"m3"_s}),
                       row(0x338E, u"毫克"_s, {u"重量"_s, u"mg"_s, u"milligram"_s}),
                       row(0x338F, u"公斤"_s, {u"千克"_s, u"kg"_s, u"kilogram"_s}),
                       row(0x3396, u"毫升"_s, {u"容量"_s, u"ml"_s, u"millilitre"_s}),
                       row(0x3397, u"分升"_s, {u"公合"_s, u"dl"_s, u"decilitre"_s}),
                       row(0x3390, u"赫茲"_s, {u"頻率"_s, u"hz"_s, u"hertz"_s}),
                       row(0x3391, u"千赫"_s, {u"頻率"_s, u"khz"_s, u"kilohertz"_s}),
                       row(0x3392, u"百萬赫"_s, {u"兆赫"_s, u"mhz"_s, u"megahertz"_s}),
                       row(0x3393, u"吉赫"_s, {u"十億赫"_s, u"ghz"_s, u"gigahertz"_s}),
                       row(0x33A7, u"公尺每秒"_s, {u"速度"_s, u"m/s"_s, u"metres per second"_s}),
                       row(0x33A8, u"公尺每平方秒"_s, {u"加速度"_s, u"m/s2"_s, u"acceleration"_s}),
                       row(0x33BE, u"千瓦"_s, {u"功率"_s, u"kw"_s, u"kilowatt"_s}),
                       row(0x33AA, u"千帕"_s, {u"壓力"_s, u"kpa"_s, u"kilopascal"_s}),
                   });

    items << group(
        u"括號與排版"_s, {u"括號"_s, u"引號"_s, u"排版"_s, u"punctuation"_s, u"typography"_s, u"bracket"_s, u"quote"_s},
        {
            row(0xFF08, u"全形左括號"_s, {u"小括號"_s, u"括號"_s, u"left parenthesis"_s}),
            row(0xFF09, u"全形右括號"_s, {u"小括號"_s, u"括號"_s, u"right parenthesis"_s}),
            row(0xFF3B, u"全形左方括號"_s, {u"中括號"_s, u"方括號"_s, u"left square bracket"_s}),
            row(0xFF3D, u"全形右方括號"_s, {u"中括號"_s, u"方括號"_s, u"right square bracket"_s}),
            row(0xFF5B, u"全形左大括號"_s, {u"大括號"_s, u"花括號"_s, u"left curly bracket"_s, u"brace"_s}),
            row(0xFF5D, u"全形右大括號"_s, {u"大括號"_s, u"花括號"_s, u"right curly bracket"_s, u"brace"_s}),
            row(0x300C, u"左單引號"_s, {u"直角引號"_s, u"corner bracket"_s}),
            row(0x300D, u"右單引號"_s, {u"直角引號"_s, u"corner bracket"_s}),
            row(0x300E, u"左雙引號"_s, {u"雙引號"_s, u"直角引號"_s, u"white corner bracket"_s}),
            row(0x300F, u"右雙引號"_s, {u"雙引號"_s, u"直角引號"_s, u"white corner bracket"_s}),
            row(0x3010, u"左方頭括號"_s, {u"方頭括號"_s, u"實心方頭括號"_s, u"lenticular bracket"_s}),
            row(0x3011, u"右方頭括號"_s, {u"方頭括號"_s, u"實心方頭括號"_s, u"lenticular bracket"_s}),
            row(0x3014, u"左六角括號"_s, {u"六角括號"_s, u"tortoise shell bracket"_s}),
            row(0x3015, u"右六角括號"_s, {u"六角括號"_s, u"tortoise shell bracket"_s}),
            row(0x3008, u"左單書名號"_s, {u"書名號"_s, u"篇名號"_s, u"angle bracket"_s}),
            row(0x3009, u"右單書名號"_s, {u"書名號"_s, u"篇名號"_s, u"angle bracket"_s}),
            row(0x300A, u"左雙書名號"_s, {u"書名號"_s, u"double angle bracket"_s}),
            row(0x300B, u"右雙書名號"_s, {u"書名號"_s, u"double angle bracket"_s}),
            row(0x201C, u"左雙彎引號"_s,
                {u"雙引號"_s, u"智慧引號"_s, u"left double quotation mark"_s, u"smart quote"_s}),
            row(0x201D, u"右雙彎引號"_s,
                {u"雙引號"_s, u"智慧引號"_s, u"right double quotation mark"_s, u"smart quote"_s}),
            row(0x2018, u"左單彎引號"_s, {u"單引號"_s, u"智慧引號"_s, u"left single quotation mark"_s}),
            row(0x2019, u"右單彎引號"_s, {u"單引號"_s, u"撇號"_s, u"right single quotation mark"_s, u"apostrophe"_s}),
            row(0x00AB, u"左雙角引號"_s, {u"法文引號"_s, u"left guillemet"_s, u"guillemet"_s}),
            row(0x00BB, u"右雙角引號"_s, {u"法文引號"_s, u"right guillemet"_s, u"guillemet"_s}),
            row(0x2039, u"左單角引號"_s, {u"法文引號"_s, u"single left guillemet"_s}),
            row(0x203A, u"右單角引號"_s, {u"法文引號"_s, u"single right guillemet"_s}),
            row(0x2013, u"短破折號"_s, {u"連接號"_s, u"en dash"_s}),
            row(0x2014, u"長破折號"_s, {u"破折號"_s, u"em dash"_s}),
            row(0x2027, u"連字點"_s, {u"音節點"_s, u"間隔號"_s, u"hyphenation point"_s}),
            row(0x00B7, u"間隔號"_s, {u"中點"_s, u"middle dot"_s, u"interpunct"_s}),
            row(0x2025, u"二點省略號"_s, {u"兩點"_s, u"two dot leader"_s}),
            row(0x203E, u"上劃線"_s, {u"頂線"_s, u"overline"_s}),
            row(0xFF3F, u"全形底線"_s, {u"底線"_s, u"下劃線"_s, u"underscore"_s, u"low line"_s}),
        });

    items << group(u"圈號數字"_s, {u"圈號"_s, u"數字"_s, u"帶圈數字"_s, u"circled number"_s, u"number"_s},
                   numberedRows(0x2460, 1, 20, u"圈號數字"_s));
    items << group(u"括號數字"_s, {u"括號數字"_s, u"數字"_s, u"parenthesized number"_s, u"number"_s},
                   numberedRows(0x2474, 1, 20, u"括號數字"_s));
    items << group(u"黑圈數字"_s, {u"黑圈"_s, u"圈號"_s, u"數字"_s, u"negative circled number"_s, u"number"_s},
                   numberedRows(0x2776, 1, 10, u"黑圈數字"_s));
    items << group(u"零號圈號"_s, {u"圈號"_s, u"數字"_s, u"number"_s, u"circled number"_s},
                   {
                       row(0x24EA, u"圈號數字 0"_s, {u"0"_s, u"零"_s}),
                       row(0x24FF, u"黑圈數字 0"_s, {u"0"_s, u"零"_s}),
                   });
    items << group(u"上標與下標"_s, {u"上標"_s, u"下標"_s, u"指數"_s, u"superscript"_s, u"subscript"_s},
                   superscriptsAndSubscripts());

    items << group(u"分數"_s, {u"分數"_s, u"fraction"_s},
                   {
                       row(0x00BD, u"二分之一"_s, {u"一半"_s, u"one half"_s, u"1/2"_s}),
                       row(0x2153, u"三分之一"_s, {u"one third"_s, u"1/3"_s}),
                       row(0x2154, u"三分之二"_s, {u"two thirds"_s, u"2/3"_s}),
                       row(0x00BC, u"四分之一"_s, {u"one quarter"_s, u"1/4"_s}),
                       row(0x00BE, u"四分之三"_s, {u"three quarters"_s, u"3/4"_s}),
                       row(0x2155, u"五分之一"_s, {u"one fifth"_s, u"1/5"_s}),
                       row(0x2156, u"五分之二"_s, {u"two fifths"_s, u"2/5"_s}),
                       row(0x2157, u"五分之三"_s, {u"three fifths"_s, u"3/5"_s}),
                       row(0x2158, u"五分之四"_s, {u"four fifths"_s, u"4/5"_s}),
                       row(0x2159, u"六分之一"_s, {u"one sixth"_s, u"1/6"_s}),
                       row(0x215A, u"六分之五"_s, {u"five sixths"_s, u"5/6"_s}),
                       row(0x215B, u"八分之一"_s, {u"one eighth"_s, u"1/8"_s}),
                       row(0x215C, u"八分之三"_s, {u"three eighths"_s, u"3/8"_s}),
                       row(0x215D, u"八分之五"_s, {u"five eighths"_s, u"5/8"_s}),
                       row(0x215E, u"八分之七"_s, {u"seven eighths"_s, u"7/8"_s}),
                   });

    items << group(u"制表線"_s, {u"制表線"_s, u"框線"_s, u"表格"_s, u"box drawing"_s, u"border"_s, u"line"_s},
                   {
                       row(0x2500, u"細水平線"_s, {u"橫線"_s, u"horizontal"_s}),
                       row(0x2502, u"細垂直線"_s, {u"直線"_s, u"vertical"_s}),
                       row(0x250C, u"細線左上角"_s, {u"框角"_s, u"top left"_s, u"corner"_s}),
                       row(0x2510, u"細線右上角"_s, {u"框角"_s, u"top right"_s, u"corner"_s}),
                       row(0x2514, u"細線左下角"_s, {u"框角"_s, u"bottom left"_s, u"corner"_s}),
                       row(0x2518, u"細線右下角"_s, {u"框角"_s, u"bottom right"_s, u"corner"_s}),
                       row(0x251C, u"細線左側丁字"_s, {u"丁字"_s, u"tee"_s, u"vertical and right"_s}),
                       row(0x2524, u"細線右側丁字"_s, {u"丁字"_s, u"tee"_s, u"vertical and left"_s}),
                       row(0x252C, u"細線上方丁字"_s, {u"丁字"_s, u"tee"_s, u"down and horizontal"_s}),
                       row(0x2534, u"細線下方丁字"_s, {u"丁字"_s, u"tee"_s, u"up and horizontal"_s}),
                       row(0x253C, u"細十字"_s, {u"十字"_s, u"cross"_s}),
                       row(0x2501, u"粗水平線"_s, {u"橫線"_s, u"heavy horizontal"_s}),
                       row(0x2503, u"粗垂直線"_s, {u"直線"_s, u"heavy vertical"_s}),
                       row(0x250F, u"粗線左上角"_s, {u"框角"_s, u"heavy top left"_s, u"corner"_s}),
                       row(0x2513, u"粗線右上角"_s, {u"框角"_s, u"heavy top right"_s, u"corner"_s}),
                       row(0x2517, u"粗線左下角"_s, {u"框角"_s, u"heavy bottom left"_s, u"corner"_s}),
                       row(0x251B, u"粗線右下角"_s, {u"框角"_s, u"heavy bottom right"_s, u"corner"_s}),
                       row(0x2523, u"粗線左側丁字"_s, {u"丁字"_s, u"heavy tee"_s, u"vertical and right"_s}),
                       row(0x252B, u"粗線右側丁字"_s, {u"丁字"_s, u"heavy tee"_s, u"vertical and left"_s}),
                       row(0x2533, u"粗線上方丁字"_s, {u"丁字"_s, u"heavy tee"_s, u"down and horizontal"_s}),
                       row(0x253B, u"粗線下方丁字"_s, {u"丁字"_s, u"heavy tee"_s, u"up and horizontal"_s}),
                       row(0x254B, u"粗十字"_s, {u"十字"_s, u"heavy cross"_s}),
                       row(0x2550, u"雙水平線"_s, {u"雙線"_s, u"double horizontal"_s}),
                       row(0x2551, u"雙垂直線"_s, {u"雙線"_s, u"double vertical"_s}),
                       row(0x2554, u"雙線左上角"_s, {u"框角"_s, u"double top left"_s, u"corner"_s}),
                       row(0x2557, u"雙線右上角"_s, {u"框角"_s, u"double top right"_s, u"corner"_s}),
                       row(0x255A, u"雙線左下角"_s, {u"框角"_s, u"double bottom left"_s, u"corner"_s}),
                       row(0x255D, u"雙線右下角"_s, {u"框角"_s, u"double bottom right"_s, u"corner"_s}),
                       row(0x2560, u"雙線左側丁字"_s, {u"丁字"_s, u"double tee"_s, u"vertical and right"_s}),
                       row(0x2563, u"雙線右側丁字"_s, {u"丁字"_s, u"double tee"_s, u"vertical and left"_s}),
                       row(0x2566, u"雙線上方丁字"_s, {u"丁字"_s, u"double tee"_s, u"down and horizontal"_s}),
                       row(0x2569, u"雙線下方丁字"_s, {u"丁字"_s, u"double tee"_s, u"up and horizontal"_s}),
                       row(0x256C, u"雙十字"_s, {u"十字"_s, u"double cross"_s}),
                       row(0x256D, u"圓角左上角"_s, {u"圓角"_s, u"rounded top left"_s}),
                       row(0x256E, u"圓角右上角"_s, {u"圓角"_s, u"rounded top right"_s}),
                       row(0x2570, u"圓角左下角"_s, {u"圓角"_s, u"rounded bottom left"_s}),
                       row(0x256F, u"圓角右下角"_s, {u"圓角"_s, u"rounded bottom right"_s}),
                       row(0x2571, u"右上至左下斜線"_s, {u"斜線"_s, u"diagonal"_s, u"slash"_s}),
                       row(0x2572, u"左上至右下斜線"_s, {u"斜線"_s, u"diagonal"_s, u"backslash"_s}),
                       row(0x2573, u"交叉斜線"_s, {u"叉"_s, u"diagonal cross"_s}),
                       row(0x2504, u"細三點水平虛線"_s, {u"虛線"_s, u"dashed horizontal"_s}),
                       row(0x2506, u"細三點垂直虛線"_s, {u"虛線"_s, u"dashed vertical"_s}),
                   });

    items << group(u"區塊"_s, {u"區塊"_s, u"填色"_s, u"block"_s, u"shade"_s},
                   {
                       row(0x2580, u"上半區塊"_s, {u"半格"_s, u"upper half block"_s}),
                       row(0x2584, u"下半區塊"_s, {u"半格"_s, u"lower half block"_s}),
                       row(0x2588, u"完整區塊"_s, {u"滿格"_s, u"full block"_s}),
                       row(0x258C, u"左半區塊"_s, {u"半格"_s, u"left half block"_s}),
                       row(0x2590, u"右半區塊"_s, {u"半格"_s, u"right half block"_s}),
                       row(0x2591, u"淺色網點"_s, {u"網點"_s, u"light shade"_s}),
                       row(0x2592, u"中色網點"_s, {u"網點"_s, u"medium shade"_s}),
                       row(0x2593, u"深色網點"_s, {u"網點"_s, u"dark shade"_s}),
                   });

    items << group(
        u"常用文書"_s, {u"文書"_s, u"常用"_s, u"document"_s, u"common"_s},
        {
            textRow(0x00A9, u"著作權符號"_s, {u"版權"_s, u"著作權"_s, u"copyright"_s}),
            textRow(0x00AE, u"註冊商標符號"_s, {u"註冊商標"_s, u"registered trademark"_s}),
            textRow(0x2122, u"商標符號"_s, {u"商標"_s, u"trademark"_s, u"tm"_s}),
            row(0x2120, u"服務商標符號"_s, {u"服務商標"_s, u"service mark"_s, u"sm"_s}),
            row(0x2117, u"錄音著作權符號"_s, {u"錄音著作權"_s, u"sound recording copyright"_s, u"phonogram"_s}),
            row(0x2116, u"編號符號"_s, {u"號碼"_s, u"編號"_s, u"numero"_s, u"number"_s}),
            row(0x2105, u"轉交符號"_s, {u"轉交"_s, u"care of"_s, u"c/o"_s}),
            row(0x211E, u"處方符號"_s, {u"處方"_s, u"prescription"_s, u"rx"_s}),
            row(0x2121, u"電話符號"_s, {u"電話"_s, u"telephone"_s, u"tel"_s}),
        });
    return items;
}

} // namespace pictokey
