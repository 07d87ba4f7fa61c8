#pragma once
// The report workbook of every list's export lives in domain/common; the
// purchase-order code reaches it under its own namespace as before.
#include "domain/common/report_workbook.h"

namespace moravel::domain::orders {

using domain::build_report_workbook;
using domain::report_field_supports_embedded_image;
using domain::report_file_name;
using domain::REPORT_IMAGE_MAX_PIXELS;
using domain::REPORT_IMAGE_MAX_PX;
using domain::REPORT_MAX_COLUMN_WIDTH;
using domain::report_image_candidates;
using domain::ReportImageResolver;
using domain::scaled_report_picture;
using domain::scaled_report_pictures;
using domain::ScaledPicture;
using domain::text_width_chars;
using domain::write_report_workbook;

}  // namespace moravel::domain::orders
