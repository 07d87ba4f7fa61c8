#pragma once
// The inspection report as a US Letter PDF: the content of
// domain/quality/report_layout placed page by page with QPdfWriter, and the
// pages of a written PDF rendered for the preview. Both run on a worker: they
// take copies and touch no widget.
#include "core/record.h"

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace moravel::gui {

// The family the report prints in: Arial where installed, else Liberation
// Sans (the same metrics), else DejaVu Sans; each has the Vietnamese letters.
QString report_font_family();

struct ReportExportOutcome {
    // Photos that were found but do not read as pictures: their cells stay empty.
    std::vector<std::string> unreadable_images;
};

// Writes the report to `target` (beside it first, then renamed over it).
// Photos that do not resolve leave their cells empty; the logo is the
// program's asset, else its drawn icon. Throws AppError when the file cannot
// be written.
ReportExportOutcome export_inspection_report_pdf(const Json& inspection, const Json& report,
                                                 const std::filesystem::path& target);

// Every page of the PDF at `scale` pixels per point; throws AppError naming
// what failed.
std::vector<QImage> render_report_pdf_pages(const std::filesystem::path& pdf, double scale = 1.35);

// A picture read at no more pixels than `max_size` needs (the decoder
// scales while it reads where it can) and under the pixel cap; null when
// the file does not read as a picture.
QImage read_report_image(const QString& path, QSize max_size);

}  // namespace moravel::gui
