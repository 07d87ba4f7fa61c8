/*
 * Builds spreadsheet fixtures for tests at two levels: cell values put straight into a sheet
 * model, and raw OOXML packages assembled from XML fragments. The package class only collects
 * fragments through its setters; nothing is numbered, wrapped or linked until write() turns them
 * into a list of named parts and passes that list to write_zip(). Since write() is const and
 * builds its list afresh, one package can be written several times, with more added in between.
 * Fragments go in verbatim, so escaping and well-formedness are up to the caller, which also lets
 * a test supply unusual XML.
 */
#include "support/workbook_builder.h"

#include <minizip/zip.h>
#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

namespace fs = std::filesystem;

namespace moravel::test {

// The position in `values` fixes the column even across gaps: with first_col 1, {a, empty, b}
// fills columns 1 and 3. A skipped entry never reaches sheet.cell(), so a value already in that
// column stays.
void put_row(docs::Sheet& sheet, int row, const std::vector<docs::CellValue>& values, int first_col) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::holds_alternative<std::monostate>(values[i])) continue;
        sheet.cell(row, first_col + static_cast<int>(i)).value = values[i];
    }
}

// Entries are stored in the order given, and a file already at `path` is replaced. Failures throw
// std::runtime_error; one that happens midway can leave a partial file on disk.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    fs::create_directories(path.parent_path());
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, content] : parts) {
        // Zero-initialised, so entries don't carry the current time.
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, content.size() > 0xFFFFFFFFull) != ZIP_OK ||
            zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK) {
            // The throw skips the normal close below, so the handle has to be released here first.
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot write " + name + " into " + path.string());
        }
    }
    zipClose(zf, nullptr);
}

// The order of calls decides the numbering: the first sheet becomes sheet1.xml with sheetId 1 and
// rId1.
void OoxmlPackage::add_sheet(std::string name, std::string sheet_xml, std::string rels, std::string state) {
    sheets_.push_back({std::move(name), std::move(sheet_xml), std::move(rels), std::move(state)});
}

void OoxmlPackage::set_shared_strings(std::vector<std::string> items_xml) {
    strings_ = std::move(items_xml);
    // Kept apart from the list itself, so that an empty list still produces a shared strings part
    // with no items.
    has_strings_ = true;
}

void OoxmlPackage::set_styles(std::string styles_xml) { styles_ = std::move(styles_xml); }
void OoxmlPackage::set_workbook_extra(std::string xml) { workbook_extra_ = std::move(xml); }
void OoxmlPackage::set_workbook_pr(std::string xml) { workbook_pr_ = std::move(xml); }

void OoxmlPackage::add_part(std::string name, std::string content, std::string content_type) {
    // Content type overrides need a leading slash while zip entry names have none: "xl/a.xml" is
    // listed here as "/xl/a.xml". This must run before `name` is moved on the next line. Without a
    // content type, the part falls back to the default for its extension (rels, xml or png).
    if (!content_type.empty()) overrides_.emplace_back("/" + name, content_type);
    parts_.emplace_back(std::move(name), std::move(content));
}

void OoxmlPackage::write(const fs::path& path) const {
    const std::string ns_main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string ns_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::vector<std::pair<std::string, std::string>> parts;

    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // Must number the sheets exactly as the loop that writes them does, or the declared types
    // would point at the wrong parts.
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    for (const auto& [name, type] : overrides_) types += "<Override PartName=\"" + name + "\" ContentType=\"" + type + "\"/>";
    types += "</Types>";
    parts.emplace_back("[Content_Types].xml", types);
    parts.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" + rel_base + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");

    // The schema fixes the order of children in <workbook>, so the workbookPr fragment goes before
    // <sheets> and the extra XML, such as defined names, after it.
    std::string book = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns_main + "\" xmlns:r=\"" + ns_rel + "\">" +
                       workbook_pr_ + "<sheets>";
    std::string book_rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // The r:id here must match the Id of the relationship added below, as that is how a reader
        // gets from a sheet's name to its part. An empty state leaves the attribute out.
        book += "<sheet name=\"" + sheets_[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                (sheets_[i].state.empty() ? "" : " state=\"" + sheets_[i].state + "\"") + "/>";
        // Targets are relative to the folder of workbook.xml, so "worksheets/sheet1.xml" means
        // xl/worksheets/sheet1.xml.
        book_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_base + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns_main + "\" xmlns:r=\"" + ns_rel +
                               "\">" + sheets_[i].xml + "</worksheet>");
        // A part's relationships live in a _rels folder beside it, under its own name plus
        // ".rels".
        if (!sheets_[i].rels.empty()) {
            parts.emplace_back("xl/worksheets/_rels/sheet" + n + ".xml.rels",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                                   sheets_[i].rels + "</Relationships>");
        }
    }
    book += "</sheets>" + workbook_extra_ + "</workbook>";
    if (has_strings_) {
        std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns_main + "\" count=\"" +
                          std::to_string(strings_.size()) + "\">";
        for (const auto& s : strings_) sst += "<si>" + s + "</si>";
        sst += "</sst>";
        parts.emplace_back("xl/sharedStrings.xml", sst);
        // The ids rIdS, rIdY and rIdT end in letters, so they can't clash with the numbered sheet
        // ids.
        book_rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_base + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    if (!styles_.empty()) {
        parts.emplace_back("xl/styles.xml", styles_);
        book_rels += "<Relationship Id=\"rIdY\" Type=\"" + rel_base + "styles\" Target=\"styles.xml\"/>";
    }
    // A theme has no setter of its own: adding a part under exactly this name links it to the
    // workbook. Other added parts get no workbook relationship, so a sheet's `rels` or another
    // added part has to refer to them.
    for (const auto& part : parts_) {
        if (part.first == "xl/theme/theme1.xml") {
            book_rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_base + "theme\" Target=\"theme/theme1.xml\"/>";
        }
    }
    book_rels += "</Relationships>";
    parts.emplace_back("xl/workbook.xml", book);
    parts.emplace_back("xl/_rels/workbook.xml.rels", book_rels);
    // Added parts are appended and don't replace a generated part of the same name.
    for (const auto& part : parts_) parts.push_back(part);
    write_zip(path, parts);
}

std::string make_png(int width, int height) {
    // cv::Mat takes rows before columns, hence height first. Channels are in BGR order, so the
    // colour is blue 40, green 120, red 200.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<unsigned char> out;
    cv::imencode(".png", image, out);
    // Built from the byte range because PNG data contains zero bytes, which would cut a C string
    // short.
    return std::string(out.begin(), out.end());
}

}  // namespace moravel::test
