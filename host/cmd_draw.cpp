// Drawing commands: the engine's shapes, text and font list drawn onto an
// image and saved as PNG.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kzdraw.h"
#include "base/kzerror.h"
#include "host/host.h"

namespace vlmhost {

namespace {

// The families of a font list ("A;B;...;").
std::vector<std::string> Families(const KZSTRING& list) {
    std::vector<std::string> out;
    std::string all = list.Text();
    size_t start = 0;
    // Each entry ends at its semicolon and the search restarts just past it, so text after the
    // last semicolon is dropped: "A;B;" gives A and B, "A;B" gives only A, and an empty list gives
    // none.
    for (size_t semi; (semi = all.find(';', start)) != std::string::npos; start = semi + 1)
        out.push_back(all.substr(start, semi - start));
    return out;
}

// Stops at the first drawing call that fails and returns its code, leaving whatever was already
// drawn on hps; the returned families is the count of the whole font list.
long DrawSample(unsigned long hps, long width, long height, long& families) {
    RECTL r;
    // A row of the three-dimensional shapes on a pale grey band.
    if (long rc = DrawColoredFilledBox(hps, 0, height - 90, width - 1, height - 1, CLR_PALEGRAY, CLR_PALEGRAY)) return rc;
    SetRect(&r, 10, height - 80, 90, height - 20);
    if (long rc = DrawBorder(hps, &r, 2, 0)) return rc;
    SetRect(&r, 100, height - 80, 180, height - 20);
    if (long rc = DrawBorder(hps, &r, 3, 0)) return rc;
    SetRect(&r, 190, height - 80, 270, height - 20);
    if (long rc = DrawBorder(hps, &r, 1, CLR_BLUE)) return rc;
    SetRect(&r, 280, height - 80, 360, height - 20);
    if (long rc = DrawRaisedBlock(hps, &r, CLR_YELLOW)) return rc;
    SetRect(&r, 370, height - 80, 450, height - 20);
    if (long rc = DrawSunkenBlock(hps, &r, CLR_CYAN)) return rc;
    SetRect(&r, 460, height - 80, 540, height - 50);
    if (long rc = DrawButton(hps, &r, CLR_PALEGRAY)) return rc;
    SetRect(&r, 460, height - 45, 540, height - 15);
    if (long rc = DrawPressedButton(hps, &r, CLR_PALEGRAY)) return rc;
    // r is still the pressed button's rectangle, so "OK" is centred on that button.
    if (long rc = DrawText(hps, -1, "OK", &r, CLR_BLACK, CLR_PALEGRAY, DT_CENTER | DT_VCENTER)) return rc;

    // Lines of both slopes and a text in a framed box, aligned three ways.
    if (long rc = DrawColoredLine(hps, 10, height - 100, 200, height - 160, CLR_RED)) return rc;
    if (long rc = DrawColoredLine(hps, 10, height - 160, 200, height - 100, CLR_DARKGREEN)) return rc;
    SetRect(&r, 220, height - 160, width - 10, height - 100);
    if (long rc = DrawColoredBox(hps, &r, CLR_DARKGRAY)) return rc;
    if (long rc = DrawText(hps, -1, "Left top", &r, CLR_BLACK, CLR_BACKGROUND, DT_LEFT | DT_TOP)) return rc;
    if (long rc = DrawText(hps, -1, "Centred", &r, CLR_DARKBLUE, CLR_BACKGROUND, DT_CENTER | DT_VCENTER)) return rc;
    if (long rc = DrawText(hps, -1, "Right bottom", &r, CLR_DARKRED, CLR_BACKGROUND, DT_RIGHT | DT_BOTTOM)) return rc;

    // The font list, each family in its own plain, bold and italic faces.
    KZSTRING list;
    // families is set before the loop, so it also counts families left out for lack of room.
    if (long rc = CreateFontList(hps, list)) return rc;
    std::vector<std::string> names = Families(list);
    families = static_cast<long>(names.size());
    long top = height - 175;
    for (const std::string& name : names) {
        // Rows start at height - 175 and step down by 24. With the default height of 480, rows
        // land at 305, 281 and so on down to 41, which makes 12 rows before the next one (17)
        // would fall below 20.
        if (top < 20) break;
        long x = 10;
        for (int face = 0; face < 3; ++face) {
            long id = 0;
            if (long rc = CreateFont(hps, name.c_str(), 0, face == 1 ? 7 : 5, face == 2, 0, id)) return rc;
            if (!platform::SetCharSet(hps, id)) return LogPmErr("cmd_draw", __LINE__);
            std::string label = name + (face == 1 ? " Bold" : face == 2 ? " Italic" : "");
            // r starts with zero width. The DT_QUERYEXTENT call measures the label into r, and the
            // second call draws it. The next face starts 16 past the measured right edge.
            SetRect(&r, x, top - 20, x, top);
            if (long rc = DrawText(hps, -1, label.c_str(), &r, CLR_BLACK, CLR_BACKGROUND, DT_QUERYEXTENT)) return rc;
            if (long rc = DrawText(hps, -1, label.c_str(), &r, CLR_BLACK, CLR_BACKGROUND, DT_BOTTOM)) return rc;
            x = r.xRight + 16;
        }
        // Character set 0 is selected again once a family's three faces are drawn, before the next
        // family's fonts are made.
        platform::SetCharSet(hps, 0);
        top -= 24;
    }
    return 0;
}

// "draw PATH [WIDTH HEIGHT]": draws the sample onto a new image and saves it.
long Draw(Host&, const Args& args) {
    // strtol reads text that is not a number as 0. Without sizes, the image is 800 by 480.
    long width = args.size() > 2 ? std::strtol(args[2].c_str(), nullptr, 10) : 800;
    long height = args.size() > 3 ? std::strtol(args[3].c_str(), nullptr, 10) : 480;
    unsigned long hps = platform::CreateImageSpace(width, height);
    if (hps == 0) return LogPmErr("cmd_draw", __LINE__);
    long families = 0;
    long rc = DrawSample(hps, width, height, families);
    // The PNG is saved only when all drawing succeeded. The image space is destroyed on every path
    // after it was made.
    if (rc == 0 && !platform::SavePng(hps, args[1].c_str())) rc = LogPmErr("cmd_draw", __LINE__);
    platform::DestroySpace(hps);
    if (rc == 0)
        Print("drawn " + std::to_string(width) + " by " + std::to_string(height) + ", " + std::to_string(families) +
              " font families, saved as " + args[1]);
    return rc;
}

// Takes 1 to 3 arguments, so "draw PATH 640" is accepted and keeps the height at 480.
CommandGroup g_draw("Drawing", {
                                   {"draw", "PATH [WIDTH HEIGHT]",
                                    "draw the shapes, texts and font list onto an image and save it as PNG", 1, 3,
                                    Draw},
                               });

}  // namespace

}  // namespace vlmhost
