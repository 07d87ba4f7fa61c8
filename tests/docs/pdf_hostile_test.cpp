// Hostile documents end in a message within bounded time, never a crash or a hang.
#include "docs/pdf/pdf_document.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace moravel::docs::pdf;
using moravel::test::TempDir;

namespace {

// A PDF from numbered object bodies (object 1 is the catalog), with a correct cross-reference table.
std::string pdf_of(const std::vector<std::string>& objects) {
    // The objects are numbered by their place in the list, so references such as "3 0 R" inside a
    // body depend on the order in which the caller lists them.
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is written, so the offset points at its "N 0 obj" line, as the
        // cross-reference table needs.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list. The /Size in the trailer counts it too.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // An entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, the letter, a
        // blank and the newline. Readers find entries by that width, so the blank before the
        // newline must stay.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// /Length counts only the data; the newline before endstream is not part of it.
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Page content that calls form /X0 `fanout` times; each form X(i) calls X(i+1) as often; the last draws `leaf`.
std::string form_bomb(int depth, int fanout, const std::string& leaf, bool bbox) {
    // Objects 1 to 4 are the catalog, page tree, page and page content. The forms follow from 5 on
    // and the font comes last at 5 + depth, so with depth 5 the forms are 5 to 9 and the font is
    // 10.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X0 5 0 R >> "
        "/Font << /F1 " + std::to_string(5 + depth) + " 0 R >> >> /Contents 4 0 R >>",
        stream("", repeat("/X0 Do\n", fanout)),
    };
    const std::string box = bbox ? " /BBox [0 0 612 792]" : "";
    for (int level = 0; level < depth; ++level) {
        // Has to match the place the form gets in the list: level 0 becomes object 5, the one the
        // page refers to.
        const int id = 5 + level;
        const bool last = level + 1 == depth;
        // Each form maps the name /X0 to the next form in its own resources, so the same content
        // calls one level deeper each time. Only the last form has the font, for the leaf.
        std::string resources = last ? "<< /Font << /F1 " + std::to_string(5 + depth) + " 0 R >> >>"
                                     : "<< /XObject << /X0 " + std::to_string(id + 1) + " 0 R >> >>";
        objects.push_back(stream("/Type /XObject /Subtype /Form" + box + " /Resources " + resources,
                                 last ? leaf : repeat("/X0 Do\n", fanout)));
    }
    // Must be added after all forms, since its number was already written into their resources.
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf_of(objects);
}

// A steady clock is not moved by changes of the system time. An exception from fn would pass
// through without giving a time, so callers catch inside the function they hand in.
template <class Fn>
double seconds(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads text and tables of every page and expects a PdfError on the way. The message has to name
// page 1, so a file that fails at opening does not pass.
void expect_message_soon(const std::filesystem::path& path) {
    double took = seconds([&] {
        try {
            PdfDocument doc(path);
            for (int i = 0; i < doc.page_count(); ++i) {
                (void)doc.page_text(i);
                (void)doc.tables(i);
            }
            ADD_FAILURE() << "read without a message";
        } catch (const PdfError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot read page 1 of PDF file"), std::string::npos) << e.what();
        }
    });
    EXPECT_LT(took, 120.0);  // unbounded work would run for hours; loaded CI machines are slow
}

}  // namespace

TEST(PdfHostile, FormsMultiplyingTextStopWithAMessage) {
    TempDir dir;
    // Forty calls on each of five levels run the leaf 40^5 = 102400000 times, from a file with
    // only a few objects.
    moravel::test::write_file(dir / "text-bomb.pdf", form_bomb(5, 40, "BT /F1 9 Tf 10 10 Td (Boom) Tj ET", true));
    expect_message_soon(dir / "text-bomb.pdf");
}

TEST(PdfHostile, FormsMultiplyingNothingStopWithAMessage) {
    TempDir dir;
    // 40^6 = 4096000000 calls that draw nothing: counting the characters drawn would never end
    // this, so the calls themselves have to be limited.
    moravel::test::write_file(dir / "empty-bomb.pdf", form_bomb(6, 40, "", true));
    expect_message_soon(dir / "empty-bomb.pdf");
    // The same tree without /BBox, so that stopping does not depend on the forms having a box.
    moravel::test::write_file(dir / "no-box-bomb.pdf", form_bomb(6, 40, "", false));
    expect_message_soon(dir / "no-box-bomb.pdf");
}

TEST(PdfHostile, DenseGridOfLinesStopsWithAMessage) {
    TempDir dir;
    std::string content = "0.1 w\n";
    // Draws 700 lines each way, 5 points apart, up to 3495 on a page of 3500. They cross at 490000
    // points and enclose 699 * 699 = 488601 cells.
    for (int i = 0; i < 700; ++i) {
        const std::string at = std::to_string(i * 5);
        content += "0 " + at + " m 3500 " + at + " l S\n" + at + " 0 m " + at + " 3500 l S\n";
    }
    moravel::test::write_file(dir / "grid.pdf",
                              pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3500 3500] /Contents 4 0 R >>",
                                      stream("", content)}));
    expect_message_soon(dir / "grid.pdf");
}

TEST(PdfHostile, ExtremeNumbersAreSkipped) {
    TempDir dir;
    // The blocks scale text by 1e38, flatten text and a line to nothing, and stretch a line and a
    // fill to 1e30. Each sits between q and Q, so the matrix is restored and "Fine" is drawn at
    // its normal size.
    std::string content =
        "q 1e38 0 0 1e38 0 0 cm BT /F1 12 Tf (Huge) Tj ET Q\n"
        "q 0 0 0 0 0 0 cm BT /F1 12 Tf (Flat) Tj ET 0 0 m 1 1 l S Q\n"
        "q 1e30 0 0 1 0 0 cm 0 0 m 1 0 l S 0 0 1 1 re f Q\n"
        "BT /F1 12 Tf 10 700 Td (Fine) Tj ET\n";
    moravel::test::write_file(
        dir / "numbers.pdf",
        pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                "/Contents 4 0 R >>",
                stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    PdfDocument doc(dir / "numbers.pdf");
    // Only "Fine" is required; what becomes of the other texts is left open.
    EXPECT_NE(doc.page_text(0).find("Fine"), std::string::npos);
    EXPECT_NO_THROW((void)doc.tables(0));
    EXPECT_NO_THROW((void)doc.words(0, 2, 2, WordOrder::Content));
}

namespace {
// A page tree whose `entries` kids all name the same page, which draws what `content` says.
std::string many_entries(int entries, const std::string& content) {
    // Repeating one reference gives any number of pages without adding objects, so the file stays
    // small.
    std::string kids;
    for (int i = 0; i < entries; ++i) kids += "3 0 R ";
    return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(entries) + " >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                   "/Contents 4 0 R >>",
                   stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}
}  // namespace

TEST(PdfHostile, ThousandsOfPageEntriesAreRefusedAtOpening) {
    TempDir dir;
    // 2000 entries exceed the default limit of 1000 pages.
    moravel::test::write_file(dir / "entries.pdf", many_entries(2000, "BT /F1 9 Tf 10 10 Td (Page) Tj ET"));
    double took = seconds([&] {
        try {
            // The constructor itself has to throw, before any page is asked for.
            PdfDocument doc(dir / "entries.pdf");
            ADD_FAILURE() << "opened with " << doc.page_count() << " pages";
        } catch (const PdfError& e) {
            EXPECT_STREQ(e.what(), "PDF file entries.pdf has 2000 pages; at most 1000 pages are read.");
        }
    });
    EXPECT_LT(took, 5.0);
    // Within the limit the same tree reads as it is.
    moravel::test::write_file(dir / "fine.pdf", many_entries(3, "BT /F1 9 Tf 10 10 Td (Page) Tj ET"));
    PdfDocument fine(dir / "fine.pdf");
    EXPECT_EQ(fine.page_count(), 3);
    EXPECT_EQ(fine.page_text(2), "Page");
}

// Pages that each stay within what one page may draw, but are slow together:
// the document's time limit ends the reading, whichever page it falls on.
TEST(PdfHostile, SlowPagesEndAtTheDocumentsTimeLimit) {
    TempDir dir;
    // One page draws 1000 texts of 14 characters, so all 900 pages together come to 12.6 million
    // characters.
    std::string slow = repeat("BT /F1 9 Tf 10 10 Td (Slow page text) Tj ET\n", 1000);
    moravel::test::write_file(dir / "slow.pdf", many_entries(900, slow));
    // The limits are the number of pages and the seconds. 900 pages stay below 1000, so only the
    // 1.5 seconds can end the reading.
    PdfDocument doc(dir / "slow.pdf", PdfReadLimits{1000, 1.5});
    int pages_read = 0;
    std::string message;
    double took = seconds([&] {
        try {
            for (int i = 0; i < doc.page_count(); ++i) {
                (void)doc.page_text(i);
                (void)doc.render_page(i, 10);
                // Counted after both calls, so a page that was cut off does not count as read.
                ++pages_read;
            }
        } catch (const PdfError& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "PDF file slow.pdf takes too long to read (more than 1.5 s); reading it was stopped.");
    // At least one page must succeed, which shows that the pages are readable one by one, and
    // fewer than 900 shows that the limit took effect.
    EXPECT_GT(pages_read, 0);
    EXPECT_LT(pages_read, 900);
    EXPECT_LT(took, 15.0);
    // Later calls end at once with the same message.
    try {
        (void)doc.page_text(doc.page_count() - 1);
        ADD_FAILURE() << "read after the limit";
    } catch (const PdfError& e) {
        // The limit belongs to the document and stays reached: even a page that was never tried
        // gives the same text.
        EXPECT_EQ(std::string(e.what()), message);
    }
}
