// The engine's dialog templates as data: title, controls in order, their
// texts and entry limits.
#include "resources/dialogs.h"

#include <iterator>

namespace resources {
namespace {

using platform::DialogControl;
using platform::DialogTemplate;
using Kind = platform::DialogControlKind;

constexpr DialogControl Text(long id, const char* text) { return {id, Kind::Text, text}; }
constexpr DialogControl Entry(long id, long limit, bool secret = false) { return {id, Kind::Entry, "", limit, secret}; }
constexpr DialogControl List(long id) { return {id, Kind::List, ""}; }
constexpr DialogControl Button(long id, const char* text, bool isDefault = false) {
    return {id, Kind::Button, text, 0, false, isDefault};
}

// Object name: the label (set by the engine) above its entry; OK and Cancel.
constexpr DialogControl kName[] = {Text(101, ""), Entry(102, 64), Button(1, "~OK", true), Button(2, "~Cancel")};
// The same with Yes, No and Cancel.
constexpr DialogControl kNameYesNo[] = {Text(101, ""), Entry(102, 64), Button(6, "~Yes", true), Button(7, "~No"),
                                        Button(2, "~Cancel")};
constexpr DialogControl kSelectDataSource[] = {Text(100, "~Data Source"), List(101), Button(1, "~OK", true),
                                               Button(2, "Cancel")};
constexpr DialogControl kSelectDatabase[] = {Text(100, "~Database:"), List(101), Button(1, "~OK", true),
                                             Button(2, "Cancel")};
// The user and password entries take 64 characters each, as the engine
// reads them; the server (the file of an Oracle-kind data source) any path.
constexpr DialogControl kOracleLogin[] = {
    Text(-1, "~Server name:"), Entry(101, 0),        Text(-1, "~User name:"), Entry(102, 64),
    Text(-1, "~Password:"),    Entry(103, 64, true), Button(1, "~OK", true),  Button(2, "Cancel"),
    Button(998, "Help")};
constexpr DialogControl kDbaseDirectory[] = {Text(-1, "~Directory:"), Entry(101, 0), Button(1, "~OK", true),
                                             Button(2, "Cancel"), Button(998, "Help")};
// Patterns are read with room for 32 characters and the terminator.
constexpr DialogControl kAttachTable[] = {Text(101, "~Creator:"),
                                          Entry(102, 32),
                                          Text(103, "~Table:"),
                                          Entry(104, 32),
                                          Text(-1, "Wildcards _ and % may be used for"),
                                          Text(-1, "single or multiple characters."),
                                          Text(-1, "Leave blank to select from entire list."),
                                          Button(1, "~OK", true),
                                          Button(2, "Cancel")};

// The system's file dialog, as far as the engine uses it: one file name.
constexpr DialogControl kFileOpen[] = {Text(-1, "File ~name:"), Entry(258, 0), Button(1, "~OK", true),
                                       Button(2, "Cancel")};

template <std::size_t N>
constexpr DialogTemplate Dialog(long id, const char* title, const DialogControl (&controls)[N]) {
    return {id, title, controls, N};
}

constexpr DialogTemplate kDialogs[] = {
    Dialog(101, "", kNameYesNo),
    Dialog(102, "", kName),
    Dialog(109, "Select Data Source", kSelectDataSource),
    Dialog(112, "Oracle Connection Information", kOracleLogin),
    Dialog(113, "Select Database:", kSelectDatabase),
    Dialog(114, "dBase IV Connection Information", kDbaseDirectory),
    Dialog(121, "Enter Table to Attach", kAttachTable),
    Dialog(0x0FD1, "Open", kFileOpen),
};

// Registered when the engine loads, as the module's resources would be.
[[maybe_unused]] const bool g_registered = (platform::RegisterDialogTemplates(kDialogs, std::size(kDialogs)), true);

}  // namespace

const platform::DialogTemplate* EngineDialogs(std::size_t& count) {
    count = std::size(kDialogs);
    return kDialogs;
}

}  // namespace resources
