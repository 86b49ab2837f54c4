/*
 * Checks the colour, declaration, list-item, length and property-setting functions of the CSS
 * module against tables of literal inputs. Small wrappers turn each C call into a plain value, so
 * a table row can hold the text, the expected result and the number of characters consumed. The
 * readers work on a cursor range: success moves the cursor past what was read, and the failing
 * rows expect it back at the start. The named colours are also compared with a table printed by a
 * Python child process, so that test needs python3-webcolors installed.
 */
#include "cwutil_css.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct color_result {
    bool ok;
    uint32_t color;
    long consumed;
};

// The colour starts with a filler value, so it means something only when ok is true. The cursor
// distance is reported for failures too, which lets the tables demand that a rejected text
// consumes nothing.
color_result read_color(const char *text) {
    cwu_sr r;
    cwu_sr_init(&r, text);
    uint32_t c = 0xDEADBEEF;
    bool ok = cwu_css_read_color(&r, &c);
    return {ok, c, r.cursor - r.begin};
}

// The setter returns a heap string that the caller must free, so it is copied into a std::string
// first.
std::string set_prop(const char *style, const char *name, const char *value) {
    char *s = cwu_css_set_prop(style, name, value);
    std::string r = s;
    free(s);
    return r;
}

std::string str(const cwu_sr &r) {
    return std::string(r.begin, r.end);
}

} // namespace

// Three digits are doubled one by one (#fa0 gives FFAA00) and alpha is FF unless rgba gives one.
// Four digits fail, while eight digits read as six and leave two unread, hence 7 consumed. A
// fraction is cut off (1.9 gives 1), 50% gives 0x80 and 20% gives 0x33. Names are matched in lower
// case only, and text after a name stays unread.
TEST(CssColors, HexFunctionalAndNamedForms) {
    struct {
        const char *text;
        bool ok;
        uint32_t color;
        long consumed;
    } cases[] = {
        {"#fa0", true, 0xFFAA00FF, 4},
        {"#FFAA00", true, 0xFFAA00FF, 7},
        {"#ff", false, 0, 0},
        {"#1234", false, 0, 0},
        {"#", false, 0, 0},
        {"#11223344", true, 0x112233FF, 7},
        {"rgb(255, 0, 0)", true, 0xFF0000FF, 14},
        {"rgba(0,0,255,0.5)", true, 0x0000FF80, 17},
        {"rgb(100%,0%,0%)", true, 0xFF0000FF, 15},
        {"rgb(50%,20%,0%)", true, 0x803300FF, 15},
        {"rgb(1.9,2,3)", true, 0x010203FF, 12},
        {"rgb(1,2)", false, 0, 0},
        {"rgba(1,2,3)", false, 0, 0},
        {"rgb(1,2,3,4)", false, 0, 0},
        {"rgba(1,2,3,0.5,1)", false, 0, 0},
        {"rgb(300,0,0)", true, 0xFF0000FF, 12},
        {"rgb(-5,0,0)", true, 0x000000FF, 11},
        {"rgba(0,0,0,2)", true, 0x000000FF, 13},
        {"rgba(0,0,0,50%)", false, 0, 0},
        {"rgb(1px,0,0)", false, 0, 0},
        {"rgb(,0,0)", false, 0, 0},
        {"rgb((1),0,0)", false, 0, 0},
        {"rgb(1,0,0))", false, 0, 0},
        {"rgb)1,0,0(", false, 0, 0},
        {"rgb(1,0,0", false, 0, 0},
        {"hsl(1,2,3)", false, 0, 0},
        {"black", true, 0x000000FF, 5},
        {"white", true, 0xFFFFFFFF, 5},
        {"orange", true, 0xFFA500FF, 6},
        {"aqua", true, 0x00FFFFFF, 4},
        {"rebeccapurple", true, 0x663399FF, 13},
        {"red !important", true, 0xFF0000FF, 3},
        {"Red", false, 0, 0},
        {"cyan", false, 0, 0},
        {"magenta", false, 0, 0},
        {"", false, 0, 0},
    };
    for (auto &c : cases) {
        color_result r = read_color(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.color, c.color) << c.text << std::hex << " got 0x" << r.color;
        }
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
}

// Converting a float that is too large for the integer type is undefined in C++, so limiting has
// to come before the conversion. NaN compares false with both limits and would slip through such a
// check, which is why it has to fail instead.
TEST(CssColors, OutOfRangeComponentsSaturateAndNaNFails) {
    EXPECT_EQ(read_color("rgb(1e20,0,0)").color, 0xFF0000FFu);
    EXPECT_EQ(read_color("rgb(-1e20,1e30%,0)").color, 0x00FF00FFu);
    EXPECT_EQ(read_color("rgba(0,0,0,1e20)").color, 0x000000FFu);
    EXPECT_EQ(read_color("rgb(inf,0,0)").color, 0xFF0000FFu);
    EXPECT_FALSE(read_color("rgb(nan,0,0)").ok);
    EXPECT_FALSE(read_color("rgba(0,0,0,nan)").ok);
}

TEST(CssColors, NamedColoursMatchTheCssColourTable) {
    // The CSS3 table of python3-webcolors plus rebeccapurple (CSS Color 4);
    // the aliases cyan and magenta are not in the system's table.
    int status = 0;
    // Prints one "name hex" pair per line; v[1:] drops the leading # so the digits can go straight
    // to stoul.
    std::string out = text_oracle::run(
        "/usr/bin/python3 -c 'import webcolors\n"
        "for n, v in sorted(webcolors.CSS3_NAMES_TO_HEX.items()): print(n, v[1:])'",
        &status);
    ASSERT_EQ(status, 0) << "python3-webcolors is missing (see .ci/packages.txt)";
    std::istringstream lines(out);
    std::string name, hex;
    int names = 0;
    std::vector<std::pair<std::string, std::string>> table;
    while (lines >> name >> hex)
        table.push_back({name, hex});
    table.push_back({"rebeccapurple", "663399"});
    for (auto &[n, h] : table) {
        color_result r = read_color(n.c_str());
        if (n == "cyan" || n == "magenta") {
            EXPECT_FALSE(r.ok) << n;
            continue;
        }
        names++;
        ASSERT_TRUE(r.ok) << n;
        // The table holds RRGGBB and the reader returns RRGGBBAA, so the expected value is shifted
        // by one byte and gets full alpha: 663399 becomes 0x663399FF.
        EXPECT_EQ(r.color, (std::stoul(h, nullptr, 16) << 8) | 0xFF) << n;
        EXPECT_EQ(r.consumed, static_cast<long>(n.size()));
    }
    // 147 table names plus rebeccapurple, less the two skipped aliases. Without the count, an
    // empty or shortened table would pass the loop unnoticed.
    EXPECT_EQ(names, 146);
}

// The first colon splits name from value, so x keeps "a:b", and a declaration without a colon has
// an empty value. The text after the last semicolon still counts as a declaration, which gives the
// final empty pair. The size limit ends the loop if the reader never reports the end.
TEST(CssDeclarations, NamesAndValuesAreTrimmed) {
    cwu_sr src, name, value;
    cwu_sr_init(&src, " font-size : 12px ;color:red;bare; x:a:b;");
    std::vector<std::pair<std::string, std::string>> got;
    while (cwu_css_next_decl(&src, &name, &value) && got.size() < 10)
        got.push_back({str(name), str(value)});
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"font-size", "12px"}, {"color", "red"}, {"bare", ""}, {"x", "a:b"}, {"", ""}}));
}

// A comma inside quotes does not split, and whatever stands between the closing quote and the next
// comma is dropped. A trailing comma yields one more empty item, and an unclosed quote runs to the
// end of the text.
TEST(CssDeclarations, ListItemsWithQuotes) {
    struct {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"\"Helvetica Neue\", Arial", {"Helvetica Neue", "Arial"}},
        {"\"a,b\" junk ,c", {"a,b", "c"}},
        {"one,  two,", {"one", "two", ""}},
        {"\"open", {"open"}},
        {"solo", {"solo"}},
    };
    for (auto &c : cases) {
        cwu_sr src, item;
        cwu_sr_init(&src, c.text);
        std::vector<std::string> got;
        while (cwu_css_next_list_item(&src, &item) && got.size() < 10)
            got.push_back(str(item));
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// The unit ends at the first space, so "1.5em rest" consumes 5 characters. A number without a unit
// is valid and gives an empty unit, but a unit without a number fails and leaves the cursor where
// it was.
TEST(CssDeclarations, LengthsWithUnits) {
    struct {
        const char *text;
        bool ok;
        float number;
        const char *unit;
        long consumed;
    } cases[] = {
        {"12px", true, 12, "px", 4}, {"1.5em rest", true, 1.5f, "em", 5},
        {"-3", true, -3, "", 2},     {"50%", true, 50, "%", 3},
        {"px", false, 0, "", 0},     {"", false, 0, "", 0},
    };
    for (auto &c : cases) {
        cwu_sr src, unit = {};
        cwu_sr_init(&src, c.text);
        float n = -99;
        EXPECT_EQ(cwu_css_read_length(&src, &n, &unit), c.ok) << c.text;
        EXPECT_EQ(src.cursor - src.begin, c.consumed) << c.text;
        if (c.ok) {
            EXPECT_FLOAT_EQ(n, c.number) << c.text;
            EXPECT_EQ(str(unit), c.unit) << c.text;
        }
    }
}

// The first match keeps its place and the spaces around its value, and later declarations of the
// same name are removed: "a:1;b:2;a:3;c:4" with a=9 gives "a:9;b:2;c:4". A name that is not found
// is put in front of the style. A bare name without a colon counts as a match and gains one, and a
// null style behaves like an empty one.
TEST(CssDeclarations, SetPropReplacesTheFirstAndDropsLaterOnes) {
    struct {
        const char *style, *name, *value, *want;
    } cases[] = {
        {"font-size: 12px; color : blue; color:green", "color", "red",
         "font-size: 12px; color : red;"},
        {"", "color", "red", "color:red"},
        {nullptr, "color", "red", "color:red"},
        {"a:1", "color", "red", "color:red;a:1"},
        {"a:1;b:2;a:3;c:4", "a", "9", "a:9;b:2;c:4"},
        {"a: 1 ;b:2", "a", "x", "a: x ;b:2"},
        {"a:;b:2", "a", "x", "a:x;b:2"},
        {"color;a:1", "color", "red", "color:red;a:1"},
        {"x:1;color", "color", "red", "x:1;color:red"},
    };
    for (auto &c : cases)
        EXPECT_EQ(set_prop(c.style, c.name, c.value), c.want) << (c.style ? c.style : "(null)");
}
