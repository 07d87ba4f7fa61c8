// The baby-style panel of the Overview against a real moravel-server: it
// draws a lead's babies, its buttons follow the save permission, an add
// sends only the link keys, and a removal whose save fails comes back.
#include "gui/techpack/lead_styles_fixture.h"

#include "domain/techpack/lead_styles.h"
#include "gui/techpack/detail_lead_styles.h"
#include "gui/techpack/detail_tabs.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

using namespace moravel;
using namespace moravel::gui;

namespace {

// An unlinked style and a record that was not found both give an empty string, because a missing
// overview_data or key falls back to it.
std::string lead_of(const Record& record) {
    return record.contains("overview_data") ? record["overview_data"].value("lead_style_no", "") : "";
}

// Reads the babies from the names of their remove buttons: the prefix is 18 characters long, so
// "baby_style_remove_B1" gives "B1". Buttons hidden inside the host are left out, and sorting
// makes the result independent of the drawing order.
QStringList shown_babies(QWidget* host) {
    QStringList codes;
    for (auto* button : host->findChildren<QPushButton*>()) {
        if (button->objectName().startsWith(QStringLiteral("baby_style_remove_")) && button->isVisibleTo(host))
            codes << button->objectName().mid(18);
    }
    codes.sort();
    return codes;
}

QPushButton* remove_button(QWidget* host, const char* code) {
    for (auto* button : host->findChildren<QPushButton*>(QStringLiteral("baby_style_remove_") + code))
        if (button->isVisibleTo(host)) return button;
    return nullptr;
}

bool panel_says(QWidget* host, const QString& text) {
    for (auto* label : host->findChildren<QLabel*>())
        if (label->isVisibleTo(host) && label->text() == text) return true;
    return false;
}

}  // namespace

class LeadStylesPanel : public test::DetailSideTest {
protected:
    // Covers the kinds of link the panel has to tell apart: LEAD1 marks itself with "Lead", B1
    // names it exactly, B2 names it in another spelling, and B3 has no lead. B3 also carries its
    // own season, program and collection, to show what an add leaves alone. Call it before start,
    // so that the module loads these records.
    void seed() {
        save({{"style_code", "LEAD1"}, {"overview_data", {{"lead_style_no", "Lead"}, {"season", "SS"}, {"season_year", "2027"}}}});
        save({{"style_code", "B1"}, {"overview_data", {{"lead_style_no", "LEAD1"}}}});
        save({{"style_code", "B2"}, {"overview_data", {{"lead_style_no", "lead-1"}}}});
        save({{"style_code", "B3"},
              {"collection", "Knits"},
              {"overview_data", {{"lead_style_no", ""}, {"season", "FW"}, {"program_name", "Old"}}}});
    }
    // Each call replaces host_ and destroys the panel before it, so a host pointer from an earlier
    // call is no longer valid. The state must outlive the panel built over it.
    QWidget* panel(TechPackDetailState& state) {
        host_ = std::make_unique<QWidget>();
        host_->resize(700, 200);
        build_tech_pack_baby_style_panel(host_.get(), *state.row, state);
        host_->show();
        return host_.get();
    }
    // A missing row gives "?", so an expected empty string also proves that the style is still in
    // the list.
    std::string list_parent(const std::string& style) const {
        for (const auto& row : module_->rows())
            if (row.style_code() == style) return row.fields.value("parent_summary", "");
        return "?";
    }
    std::unique_ptr<QWidget> host_;
};

TEST_P(LeadStylesPanel, DrawsBabiesAndTheButtonsFollowThePermission) {
    seed();
    for (const char* role : {"user", "admin"}) {
        SCOPED_TRACE(role);
        start(role);
        auto state = window_state("LEAD1");
        QWidget* host = panel(*state);
        EXPECT_EQ(shown_babies(host), (QStringList{"B1", "B2"}));
        ASSERT_NE(tech_pack_baby_style_add_button(*state), nullptr);
        // For "user" this is false, so the add button and the remove buttons must be there but
        // disabled; for "admin" they must be enabled.
        const bool allowed = std::string(role) == "admin";
        EXPECT_EQ(tech_pack_baby_style_add_button(*state)->isEnabled(), allowed);
        for (auto* button : host->findChildren<QPushButton*>())
            if (button->objectName().startsWith(QStringLiteral("baby_style_remove_")))
                EXPECT_EQ(button->isEnabled(), allowed);
        ASSERT_TRUE(state->refresh_baby_style_panel);

        // A baby's panel names its lead; an unlinked one says how to link it.
        auto baby = window_state("B2");
        QWidget* baby_host = panel(*baby);
        EXPECT_TRUE(panel_says(baby_host, QStringLiteral("Inherits from lead style LEAD1.")));
        EXPECT_EQ(shown_babies(baby_host), QStringList{"B2"});
        auto loose = window_state("B3");
        EXPECT_TRUE(panel_says(panel(*loose), QStringLiteral("Set Lead Style No to 'Lead' or another style code.")));
        // The panel goes first, while the application its state points to still exists; the next
        // role then starts with a new one.
        host_.reset();
        app_.reset();
    }
}

TEST_P(LeadStylesPanel, AddSendsOnlyTheLinkKeys) {
    seed();
    start("admin");
    auto state = window_state("LEAD1");
    QWidget* host = panel(*state);
    QTest::mouseClick(tech_pack_baby_style_add_button(*state), Qt::LeftButton);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] {
        return (dialog = app_->main_window()->findChild<QDialog*>(QStringLiteral("add_baby_style_dialog"))) != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Baby Style - LEAD1"));
    auto* entries = dialog->findChild<QTableWidget*>(QStringLiteral("baby_style_entries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->rowCount(), 12);
    // Five entries that should add two links: "b-3" and "b3" both mean B3, LEAD1 is the lead
    // itself, B1 is linked already, and NEW9 has no record yet.
    const QStringList typed = {"b-3", "LEAD1", "B1", "b3", "NEW9"};
    for (int r = 0; r < typed.size(); ++r) entries->item(r, 1)->setText(typed[r]);

    // Meanwhile another user changes B3: the add must not take it back.
    data::save_tech_pack_record_patch_to_source(other_client(), Json("B3"),
                                                {{"overview_data", {{"program_name", "New"}}}});
    // The guarded pointer turns null if the dialog is deleted on closing, so the wait below works
    // whether it is deleted or just hidden.
    QPointer<QDialog> open(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("baby_style_save")), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return open.isNull() || !open->isVisible(); }, 15000)) << box_text_.toStdString();

    const Record b3 = stored_record("B3");
    EXPECT_EQ(lead_of(b3), "LEAD1");
    // The lead's season "SS" arrives as lead_season while B3 keeps its own season "FW", and
    // season_year "2027" comes from the lead. The client loaded program_name as "Old", so sending
    // its whole record would have undone the "New" stored in between.
    EXPECT_EQ(b3["overview_data"]["lead_season"], "SS");
    EXPECT_EQ(b3["overview_data"]["season_year"], "2027");
    EXPECT_EQ(b3["overview_data"]["program_name"], "New");  // the other user's change stays
    EXPECT_EQ(b3["overview_data"]["season"], "FW");
    EXPECT_EQ(b3["collection"], "Knits");
    EXPECT_EQ(lead_of(stored_record("NEW9")), "LEAD1");  // a missing style is created
    EXPECT_EQ(lead_of(library_record("NEW9")), "LEAD1");
    // The panel built before the add has redrawn itself; the test neither rebuilds nor refreshes
    // it.
    EXPECT_EQ(shown_babies(host), (QStringList{"B1", "B2", "B3", "NEW9"}));
}

TEST_P(LeadStylesPanel, RemovalShowsAtOnceAndComesBackWhenTheSaveFails) {
    seed();
    start("admin");
    auto state = window_state("LEAD1");
    QWidget* host = panel(*state);

    // A removal that the server stores.
    QTest::mouseClick(remove_button(host, "B2"), Qt::LeftButton);
    // Checked straight after the click with no wait between, so the panel has to change within the
    // click itself.
    EXPECT_EQ(shown_babies(host), QStringList{"B1"});  // before the store answers
    ASSERT_TRUE(test::wait_until([&] { return lead_of(stored_record("B2")).empty(); }, 15000));
    // Waiting for the status text as well makes sure the client has finished with B2 before the
    // server stops; otherwise that first removal could get mixed up with the failing one.
    ASSERT_TRUE(test::wait_until([&] { return status_ == "Removed baby style B2 from lead style LEAD1."; }, 15000));

    // The server goes away: the link leaves at once and comes back with the error.
    server_->stop();
    // Set up before the click, since a modal box would otherwise stay open with nobody to answer
    // it.
    answer_next_box();
    QTest::mouseClick(remove_button(host, "B1"), Qt::LeftButton);
    EXPECT_TRUE(shown_babies(host).isEmpty());
    // With the server stopped, stored_record is of no use, so the checks compare the three places
    // in the client that show the link: library, list and panel.
    EXPECT_TRUE(lead_of(library_record("B1")).empty());
    EXPECT_EQ(list_parent("B1"), "");
    EXPECT_TRUE(panel_says(host, QStringLiteral("No baby style linked yet.")));
    ASSERT_TRUE(test::wait_until([&] { return !box_text_.isEmpty(); }, 20000));
    EXPECT_TRUE(box_text_.contains(QStringLiteral("Connection failed"))) << box_text_.toStdString();
    // These checks do not wait, so the link must be back in all three places by the time the box
    // has been answered.
    EXPECT_EQ(lead_of(library_record("B1")), "LEAD1");
    EXPECT_EQ(shown_babies(host), QStringList{"B1"});
    EXPECT_EQ(list_parent("B1"), "LEAD1");
}

// The parameterized tests run once for each value listed, which here is the SQLite backend alone.
INSTANTIATE_TEST_SUITE_P(Db, LeadStylesPanel, ::testing::Values(test::Backend::Sqlite), test::backend_name);
