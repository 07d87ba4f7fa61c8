/*
 * Gathers the values and pictures of a cover page, fills a workbook with them, and draws saved
 * workbooks as an image or a PDF. Building tolerates a failed registry or buyer lookup and lists
 * pictures it could not get, while errors from the assets, the template or the filling go to the
 * caller. The two render functions start from a file on disk and so need no data context.
 */
#include "gui/samples/sample_cover_build.h"

#include "core/errors.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/samples/cover_assets.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/samples/cover_page.h"
#include "gui/widgets/images.h"
#include "gui/widgets/sheet_render.h"

namespace moravel::gui {

namespace fs = std::filesystem;
namespace ds = domain::samples;

SampleCoverPage build_sample_cover_page(const data::DataContext& ctx, const SampleCoverJob& job) {
    SampleCoverPage page;
    const fs::path asset_dir = data::samples::sample_cover_page_asset_dir();
    const data::samples::SampleCoverAssets assets = data::samples::load_sample_cover_page_assets_from_source(ctx);
    const std::optional<fs::path> template_file = data::samples::resolve_sample_cover_template(ctx, assets.value, asset_dir);
    page.workbook = template_file ? docs::read_xlsx(*template_file) : ds::build_sample_cover_template_workbook();

    ds::SampleCoverValues values;
    try {
        const data::CollectionRegistryLoad registry = data::load_collection_registry_from_source(ctx);
        std::tie(values.brand, values.gender) = ds::sample_cover_collection_info(registry.rows, job.style_code);
    } catch (const std::exception&) {
        // Without the registry the brand and gender stay empty.
    }
    // A null pointer stands for a style without a loaded tech pack.
    values.stage = ds::sample_cover_stage(job.tech_pack ? &*job.tech_pack : nullptr, job.sample);
    values.season = job.season;

    const std::string image = trim(job.image_reference);
    if (!image.empty()) {
        // With an error code the file check answers false for a path it cannot examine, where the
        // other overload would throw; the reference is then tried as an image source.
        std::error_code ec;
        if (fs::is_regular_file(fs::path(image), ec)) values.style_image = fs::path(image);
        else values.style_image = resolve_image_source(image);
        if (!values.style_image) page.missing_pictures.push_back(image);
    }
    // The sample's own buyer wins and the style's is looked up only when that is blank. A failed
    // lookup leaves the buyer empty, and the logo steps below go on with that.
    std::string buyer = record_trimmed(job.sample, "buyer");
    if (buyer.empty()) {
        try {
            buyer = data::get_style_buyer(ctx, Json(job.style_code));
        } catch (const std::exception&) {
            buyer.clear();
        }
    }
    const std::string logo = ds::sample_cover_logo_reference(assets.value, buyer);
    if (!logo.empty()) values.logo = data::samples::resolve_sample_cover_logo(ctx, logo, asset_dir);
    if (!values.logo) values.logo = data::samples::resolve_sample_cover_fallback_logo(ctx, assets, buyer, asset_dir);
    // Reported only when a logo was named and the fallback gave none either; a buyer with no logo
    // named is not a missing picture.
    if (!logo.empty() && !values.logo) page.missing_pictures.push_back(logo);
    const ds::SampleCoverFillResult filled = ds::fill_sample_cover_workbook(page.workbook, job.sample, job.style_code, values);
    page.missing_pictures.insert(page.missing_pictures.end(), filled.unreadable_pictures.begin(),
                                 filled.unreadable_pictures.end());
    return page;
}

SampleCoverPage build_sample_cover_page_file(const data::DataContext& ctx, const SampleCoverJob& job,
                                             const fs::path& workbook_path) {
    // The page is built before the disk is touched, so a failed build creates no directory and
    // leaves an existing workbook alone.
    SampleCoverPage page = build_sample_cover_page(ctx, job);
    // A bare file name has an empty parent path, which leaves no directory to create.
    if (!workbook_path.parent_path().empty()) fs::create_directories(workbook_path.parent_path());
    docs::write_xlsx(page.workbook, workbook_path);
    return page;
}

QImage render_sample_cover_page_workbook_preview(const fs::path& workbook_path, double scale) {
    const docs::Workbook workbook = docs::read_xlsx(workbook_path);
    // Checked because front() on an empty list is undefined behaviour; the caller gets a readable
    // error instead.
    if (workbook.sheets.empty()) throw docs::WorkbookError("The workbook holds no sheet.");
    return render_sheet_image(workbook.sheets.front(), scale);
}

fs::path render_sample_cover_page_workbook_pdf(const fs::path& workbook_path, const fs::path& pdf_path) {
    const docs::Workbook workbook = docs::read_xlsx(workbook_path);
    if (workbook.sheets.empty()) throw docs::WorkbookError("The workbook holds no sheet.");
    write_sheet_pdf(workbook.sheets.front(), pdf_path);
    return pdf_path;
}

}  // namespace moravel::gui
