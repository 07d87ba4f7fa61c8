#pragma once
// The cover page of a sample request, made on a worker: the assets and the
// registry read from the data source, the template resolved (the built-in
// one when none is configured), the pictures fetched, the workbook filled
// and drawn by the project's own renderer.
#include "core/record.h"
#include "data/context.h"
#include "docs/xlsx/workbook.h"

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::gui {

// What the editor gathers on the user-interface thread before a build.
struct SampleCoverJob {
    Record sample;
    std::string style_code;
    std::optional<Record> tech_pack;  // the style's tech pack as loaded
    std::string season;               // its season display
    std::string image_reference;      // the picture that stands for the sample
};

struct SampleCoverPage {
    docs::Workbook workbook;
    // Pictures that could not be read or fetched: their places stay empty.
    std::vector<std::string> missing_pictures;
};

// Throws AppError / WorkbookError with the reason for the user.
SampleCoverPage build_sample_cover_page(const data::DataContext& ctx, const SampleCoverJob& job);
// The same, written as a workbook (beside the target, renamed over it).
SampleCoverPage build_sample_cover_page_file(const data::DataContext& ctx, const SampleCoverJob& job,
                                             const std::filesystem::path& workbook_path);

// A filled cover workbook read back and drawn: the page image, and one A4 PDF page.
QImage render_sample_cover_page_workbook_preview(const std::filesystem::path& workbook_path, double scale = 1.35);
std::filesystem::path render_sample_cover_page_workbook_pdf(const std::filesystem::path& workbook_path,
                                                            const std::filesystem::path& pdf_path);

}  // namespace moravel::gui
