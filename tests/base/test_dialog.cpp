// Dialog helpers: centring on WM_INITDLG and reading item texts after the
// host's handler has shown the dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kzdialog.h"
#include "platform/dlgwindow.h"

namespace {

// Tests the dialog helpers against the platform layer's dialog emulation. HandlerScope installs a
// host handler that plays the user, and its destructor clears it so it does not outlive the test.
// LoadDialog with CenterDlgProc must centre the frame on the screen, then ProcessDialog runs the
// handler, which records the frame and fills the item texts. QueryDlgItemText then reads those
// texts back into a KZSTRING, growing a buffer that is too small, until DestroyDialog ends the
// dialog.
struct HandlerScope {
    explicit HandlerScope(platform::DialogHandler h) { platform::SetDialogHandler(std::move(h)); }
    ~HandlerScope() { platform::SetDialogHandler(nullptr); }
};

TEST(Dialogs, CentredOnInitAndItemTextsRead) {
    platform::MessageQueue queue;
    ASSERT_TRUE(queue.ok());
    platform::SetScreenSize(1024, 768);

    platform::DialogFrame shown;
    bool sawFrame = false;
    const std::string longText(600, 'd');
    HandlerScope handler([&](unsigned long owner, long templateId, std::vector<platform::DialogItem>& items) {
        EXPECT_EQ(owner, 7u);
        EXPECT_EQ(templateId, 114);
        // Records the frame while the dialog is shown, to compare with the one queried after
        // loading.
        sawFrame = platform::CurrentDialogFrame(shown);
        for (platform::DialogItem& item : items) {
            if (item.id == 101) item.text = "/data/dbase";
            if (item.id == 102) item.text = longText;
            if (item.id == 103) item.text.clear();
        }
        return platform::DID_OK;
    });

    std::vector<platform::DialogItem> items = {{101, "", {}, false}, {102, "", {}, false}, {103, "old", {}, false}};
    platform::WindowId dlg = platform::LoadDialog(7, 114, 341, 89, items, CenterDlgProc);
    ASSERT_NE(dlg, 0u);
    platform::DialogFrame frame;
    ASSERT_TRUE(platform::QueryDialogFrame(dlg, frame));
    // Centred on 1024 by 768: (1024 - 341) / 2 is 341 and (768 - 89) / 2 is 339.
    EXPECT_EQ(frame.x, (1024 - 341) / 2);
    EXPECT_EQ(frame.y, (768 - 89) / 2);
    EXPECT_EQ(frame.cx, 341);  // moved, not resized
    EXPECT_EQ(frame.cy, 89);

    EXPECT_EQ(platform::ProcessDialog(dlg), platform::DID_OK);
    ASSERT_TRUE(sawFrame);
    EXPECT_EQ(shown.x, frame.x);
    EXPECT_FALSE(platform::CurrentDialogFrame(shown));  // only while it is shown

    KZSTRING out;
    out.Resize(4);  // too small: grows to the length + 1
    // "/data/dbase" is 11 characters, so the 4-byte buffer grows to 12.
    EXPECT_EQ(QueryDlgItemText(dlg, 101, out), 11);
    EXPECT_STREQ(out.Text(), "/data/dbase");
    EXPECT_EQ(out.Size(), 12u);
    EXPECT_EQ(QueryDlgItemText(dlg, 102, out), 600);
    EXPECT_EQ(out.Text(), longText);
    KZSTRING big;
    big.Resize(1000);  // large enough: kept
    EXPECT_EQ(QueryDlgItemText(dlg, 101, big), 11);
    EXPECT_EQ(big.Size(), 1000u);
    EXPECT_STREQ(big.Text(), "/data/dbase");
    // An empty item (and an unknown one) empties out.
    EXPECT_EQ(QueryDlgItemText(dlg, 103, out), 0);
    EXPECT_TRUE(out.IsEmpty());
    big.Str("x");
    EXPECT_EQ(QueryDlgItemText(dlg, 999, big), 0);
    EXPECT_TRUE(big.IsEmpty());

    EXPECT_TRUE(platform::DestroyDialog(dlg));
    // Once destroyed, the dialog answers no item and the length is 0.
    EXPECT_EQ(QueryDlgItemText(dlg, 101, out), 0);
}

}  // namespace
