/*
 * Holds the built-in garment defect codes with English and Vietnamese texts and brings stored rows
 * into one clean form. The two tables are joined by code once, on first use, and kept for the life
 * of the program. normalize_qa_defect_codes decides what a valid row looks like, and
 * qa_defect_library_from_stored sends both the built-in and the stored rows through it before
 * choosing or merging them. Two further functions stand beside that path: one folds text for
 * searching without accents, the other proposes the next free number within a category.
 */
#include "domain/quality/defects.h"

#include "core/text.h"
#include "domain/quality/records.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

namespace moravel::quality {

namespace {

// The pointers refer to string literals, so the table can be constexpr and nothing has to be
// freed. The Vietnamese description is not part of it: it sits in the second table under the same
// code, and a code entered here without a partner there gets an empty description_vi. The category
// is not stored either; it is later taken from the part of the code before the dash, so a new
// prefix also has to be among QA_DEFECT_CATEGORIES or the row's category stays blank.
struct DefectNames {
    const char* code;
    const char* name;
    const char* name_vi;
    const char* description;
};

// Code, English name, Vietnamese name, English description.
constexpr DefectNames DEFECT_NAMES[] = {
    {"MAT-001", "Fabric hole", "Lỗ vải", "A hole is visible in the fabric or garment panel."},
    {"MAT-002", "Fabric tear", "Rách vải", "The fabric is torn or split along or across the yarns."},
    {"MAT-003", "Shade variation", "Khác màu", "Panels of one garment or garments of one lot differ visibly in shade."},
    {"MAT-004", "Fabric stain", "Vết bẩn trên vải", "The fabric carries a stain or spot that came with the material."},
    {"MAT-005", "Slub", "Sợi gút", "A thick or lumpy place in the yarn shows on the fabric surface."},
    {"MAT-006", "Barre", "Sọc ngang vải", "Repeated horizontal bands of a different look run across the fabric."},
    {"MAT-007", "Needle line", "Sọc kim", "A vertical line from a faulty knitting needle runs along the fabric."},
    {"MAT-008", "Fabric snag", "Vải bị móc sợi", "A yarn is pulled out of the fabric surface into a loop."},
    {"MAT-009", "Pilling", "Vải bị xù lông", "Small balls of fibre have formed on the fabric surface."},
    {"MAT-010", "Fabric bowing or skew", "Vải bị cong hoặc xéo canh",
     "The weft or courses run curved or slanted across the fabric instead of straight."},
    {"MAT-011", "Wrong fabric", "Sai vải", "The fabric used differs from the approved fabric in quality, weight or construction."},
    {"MAT-012", "Color bleeding or migration", "Lem màu hoặc loang màu",
     "Dye has run from one area or component into another."},
    {"MAT-013", "Incorrect hand feel", "Sai cảm giác tay", "The fabric feels different from the approved standard."},
    {"MAT-014", "Defective trim", "Phụ liệu lỗi", "A trim such as a button, zipper, label or elastic is damaged or faulty."},
    {"WMS-001", "Skipped stitch", "Bỏ mũi", "One or more stitches are missing along the seam."},
    {"WMS-002", "Broken stitch", "Đứt chỉ", "The sewing thread is broken along the seam."},
    {"WMS-003", "Open seam", "Hở đường may", "The seam has come apart and leaves an opening."},
    {"WMS-004", "Seam puckering", "Nhăn đường may", "The fabric gathers or wrinkles along the seam."},
    {"WMS-005", "Loose stitch", "Mũi chỉ lỏng", "The stitches are slack and do not hold the layers firmly."},
    {"WMS-006", "Tight stitch", "Mũi chỉ căng", "The stitches are too tight and draw the fabric or crack when stretched."},
    {"WMS-007", "Uneven stitch density", "Mật độ mũi chỉ không đều",
     "The number of stitches per inch varies along the seam or differs from the tech pack."},
    {"WMS-008", "Crooked seam", "Đường may cong lệch", "The seam does not run straight or follow its intended line."},
    {"WMS-009", "Uneven seam allowance", "Đường may không đều", "The seam allowance is wider in some places than in others."},
    {"WMS-010", "Exposed raw edge", "Lộ mép vải sống", "An unfinished fabric edge shows outside the seam or hem."},
    {"WMS-011", "Seam grin", "Hở chân đường may", "The stitches show through the seam when it is pulled open slightly."},
    {"WMS-012", "Needle damage", "Lỗ kim", "Needle holes or cut yarns are visible along the stitching."},
    {"WMS-013", "Untrimmed thread", "Chỉ thừa chưa cắt", "Thread ends are left uncut on the garment."},
    {"WMS-014", "Wrong thread color", "Sai màu chỉ", "The sewing thread does not match the approved color."},
    {"WMS-015", "Misaligned components", "Lệch chi tiết",
     "Parts such as pockets, plackets or stripes are not placed or matched as specified."},
    {"WMS-016", "Twisted seam", "Đường may bị vặn", "The seam twists around the garment instead of hanging straight."},
    {"WMS-017", "Defective buttonhole", "Khuyết lỗi", "A buttonhole is badly sewn, uncut, frayed or the wrong size."},
    {"WMS-018", "Loose or missing button", "Nút lỏng hoặc thiếu nút", "A button is missing or not sewn on securely."},
    {"WMS-019", "Inoperative zipper", "Dây kéo không hoạt động", "The zipper does not open or close smoothly."},
    {"WMS-020", "Missing or weak bartack", "Thiếu hoặc bọ yếu",
     "A bartack at a stress point is missing or not sewn firmly enough."},
    {"FIN-001", "Oil stain", "Vết dầu", "An oil or grease mark is visible on the garment."},
    {"FIN-002", "Dirty mark", "Vết dơ", "Dirt or soiling is visible on the garment."},
    {"FIN-003", "Chalk or marker line", "Vết phấn hoặc bút đánh dấu",
     "A chalk or marker line from cutting or sewing is still visible."},
    {"FIN-004", "Pressing shine", "Bóng do ủi", "Pressing has left a shiny area on the fabric."},
    {"FIN-005", "Scorch mark", "Vết cháy do ủi", "The fabric is discoloured or burnt by the iron."},
    {"FIN-006", "Wrinkle or crease", "Nhăn hoặc nếp gấp", "The garment shows wrinkles or creases after finishing."},
    {"FIN-007", "Wrong measurement", "Sai thông số", "A measured dimension is outside the allowed tolerance."},
    {"FIN-008", "Poor shape or symmetry", "Dáng không đẹp hoặc không cân đối",
     "The garment does not hold its shape or its left and right sides do not match."},
    {"FIN-009", "Unpleasant odor", "Có mùi lạ", "The garment gives off an unpleasant smell."},
    {"FIN-010", "Damp garment", "Sản phẩm bị ẩm", "The garment is damp or holds too much moisture."},
    {"FIN-011", "Wrong or missing label", "Sai hoặc thiếu nhãn",
     "A care, size or brand label is missing, wrong or placed incorrectly."},
    {"FIN-012", "Sharp point or exposed metal", "Vật nhọn hoặc kim loại lộ ra",
     "A sharp point, broken needle or exposed metal part could hurt the wearer."},
    {"PAK-001", "Wrong folding", "Gấp sai quy cách", "The garment is not folded as the packing instruction requires."},
    {"PAK-002", "Wrong polybag", "Sai bao nylon", "The polybag differs from the required size, type or printing."},
    {"PAK-003", "Damaged polybag", "Bao nylon bị hỏng", "The polybag is torn, punctured or badly sealed."},
    {"PAK-004", "Wrong or missing size sticker", "Sai hoặc thiếu nhãn dán size",
     "The size sticker is missing or shows the wrong size."},
    {"PAK-005", "Wrong or missing hangtag", "Sai hoặc thiếu thẻ treo",
     "The hangtag is missing, wrong or attached in the wrong place."},
    {"PAK-006", "Unreadable barcode", "Mã vạch không đọc được", "A barcode cannot be scanned or is printed badly."},
    {"PAK-007", "Wrong carton assortment", "Sai phối size màu trong thùng",
     "The mix of sizes or colors in the carton differs from the packing list."},
    {"PAK-008", "Packing shortage", "Thiếu số lượng đóng gói",
     "Packed unit quantity is less than the packing list or order requirement."},
    {"PAK-009", "Damaged carton", "Thùng carton bị hỏng", "The carton is crushed, torn, wet or otherwise damaged."},
    {"PAK-010", "Wrong carton marking", "Sai thông tin ngoài thùng", "The carton marking is missing, wrong or unreadable."},
    {"PAK-011", "Mixed product", "Lẫn hàng", "A product of another style, color or size is packed with the lot."},
    {"PAK-012", "Wrong hanger", "Sai móc treo", "The hanger differs from the required type or size or is missing."},
    {"VAP-001", "Print misplacement", "Lệch vị trí in", "The print is not placed where the tech pack shows it."},
    {"VAP-002", "Wrong print color", "Sai màu in", "The print color does not match the approved color."},
    {"VAP-003", "Print cracking or peeling", "In bị nứt hoặc bong tróc", "The print cracks or comes off the fabric."},
    {"VAP-004", "Ink bleeding", "Lem mực in", "Ink has spread beyond the edges of the print."},
    {"VAP-005", "Poor print registration", "In lệch khuôn", "The colors of a print do not line up with one another."},
    {"VAP-006", "Uneven print coverage", "In không đều", "The ink covers the print area unevenly."},
    {"VAP-007", "Print stain", "Vết bẩn mực in", "Ink marks appear outside the print area."},
    {"VAP-008", "Embroidery misplacement", "Lệch vị trí thêu", "The embroidery is not placed where the tech pack shows it."},
    {"VAP-009", "Embroidery thread break", "Đứt chỉ thêu", "Embroidery threads are broken or missing in the design."},
    {"VAP-010", "Embroidery puckering", "Nhăn vải chỗ thêu", "The fabric gathers or wrinkles around the embroidery."},
    {"VAP-011", "Wrong embroidery color", "Sai màu chỉ thêu", "The embroidery thread color does not match the approved color."},
    {"VAP-012", "Embroidery fraying", "Thêu bị xơ chỉ", "The embroidery threads are frayed or fuzzy."},
    {"VAP-013", "Patch lifting", "Miếng đắp bị bong", "An applied patch or badge is coming loose from the garment."},
};

// Code and Vietnamese description.
constexpr std::pair<const char*, const char*> DEFECT_DESCRIPTIONS_VI[] = {
    {"MAT-001", "Có lỗ nhìn thấy được trên vải hoặc chi tiết sản phẩm."},
    {"MAT-002", "Vải bị rách hoặc toạc theo chiều sợi hoặc ngang sợi."},
    {"MAT-003", "Các chi tiết của một sản phẩm hoặc các sản phẩm trong cùng lô khác màu rõ rệt."},
    {"MAT-004", "Vải có vết bẩn hoặc đốm có sẵn từ nguyên liệu."},
    {"MAT-005", "Chỗ sợi dày hoặc vón cục lộ ra trên bề mặt vải."},
    {"MAT-006", "Các dải ngang có vẻ ngoài khác lặp lại trên mặt vải."},
    {"MAT-007", "Đường sọc dọc do kim dệt lỗi chạy dọc theo vải."},
    {"MAT-008", "Sợi vải bị móc kéo ra thành vòng trên bề mặt."},
    {"MAT-009", "Bề mặt vải xuất hiện các hạt xơ nhỏ."},
    {"MAT-010", "Sợi ngang hoặc hàng vòng chạy cong hoặc xéo thay vì thẳng."},
    {"MAT-011", "Vải sử dụng khác vải đã duyệt về chất lượng, trọng lượng hoặc cấu trúc."},
    {"MAT-012", "Thuốc nhuộm lan từ vùng hoặc chi tiết này sang vùng hoặc chi tiết khác."},
    {"MAT-013", "Cảm giác cầm vải khác với mẫu chuẩn đã duyệt."},
    {"MAT-014", "Phụ liệu như nút, dây kéo, nhãn hoặc thun bị hỏng hoặc lỗi."},
    {"WMS-001", "Đường may bị thiếu một hoặc nhiều mũi chỉ."},
    {"WMS-002", "Chỉ may bị đứt trên đường may."},
    {"WMS-003", "Đường may bị bung tạo thành chỗ hở."},
    {"WMS-004", "Vải bị dúm hoặc nhăn dọc theo đường may."},
    {"WMS-005", "Mũi chỉ bị lỏng và không giữ chặt các lớp vải."},
    {"WMS-006", "Mũi chỉ quá căng làm rút vải hoặc đứt khi kéo giãn."},
    {"WMS-007", "Số mũi chỉ trên mỗi inch không đều hoặc khác tiêu chuẩn."},
    {"WMS-008", "Đường may không thẳng hoặc không theo đúng vị trí quy định."},
    {"WMS-009", "Đường biên may chỗ rộng chỗ hẹp."},
    {"WMS-010", "Mép vải chưa xử lý lộ ra ngoài đường may hoặc lai."},
    {"WMS-011", "Mũi chỉ lộ ra khi kéo nhẹ đường may."},
    {"WMS-012", "Có lỗ kim hoặc sợi vải bị cắt dọc theo đường may."},
    {"WMS-013", "Đầu chỉ chưa được cắt còn sót trên sản phẩm."},
    {"WMS-014", "Chỉ may không đúng màu đã duyệt."},
    {"WMS-015", "Các chi tiết như túi, nẹp hoặc sọc không đặt hoặc không khớp đúng quy định."},
    {"WMS-016", "Đường may bị vặn quanh sản phẩm thay vì rủ thẳng."},
    {"WMS-017", "Khuyết may xấu, chưa cắt, bị xơ hoặc sai kích thước."},
    {"WMS-018", "Nút bị thiếu hoặc đóng không chắc."},
    {"WMS-019", "Dây kéo không kéo mở hoặc đóng trơn tru."},
    {"WMS-020", "Bọ tại vị trí chịu lực bị thiếu hoặc may không chắc."},
    {"FIN-001", "Có vết dầu hoặc mỡ trên sản phẩm."},
    {"FIN-002", "Sản phẩm có vết dơ hoặc bụi bẩn."},
    {"FIN-003", "Vết phấn hoặc bút đánh dấu khi cắt may vẫn còn thấy."},
    {"FIN-004", "Việc ủi để lại vùng bóng trên vải."},
    {"FIN-005", "Vải bị ố màu hoặc cháy do bàn ủi."},
    {"FIN-006", "Sản phẩm còn nếp nhăn hoặc nếp gấp sau khi hoàn thiện."},
    {"FIN-007", "Thông số đo nằm ngoài dung sai cho phép."},
    {"FIN-008", "Sản phẩm không giữ được dáng hoặc hai bên trái phải không cân đối."},
    {"FIN-009", "Sản phẩm có mùi khó chịu."},
    {"FIN-010", "Sản phẩm bị ẩm hoặc còn giữ quá nhiều hơi nước."},
    {"FIN-011", "Nhãn hướng dẫn, nhãn size hoặc nhãn chính bị thiếu, sai hoặc đặt sai vị trí."},
    {"FIN-012", "Vật nhọn, kim gãy hoặc chi tiết kim loại lộ ra có thể gây hại cho người mặc."},
    {"PAK-001", "Sản phẩm không được gấp theo hướng dẫn đóng gói."},
    {"PAK-002", "Bao nylon khác kích thước, loại hoặc nội dung in yêu cầu."},
    {"PAK-003", "Bao nylon bị rách, thủng hoặc dán không kín."},
    {"PAK-004", "Nhãn dán size bị thiếu hoặc ghi sai size."},
    {"PAK-005", "Thẻ treo bị thiếu, sai hoặc gắn sai vị trí."},
    {"PAK-006", "Mã vạch không quét được hoặc in kém."},
    {"PAK-007", "Tỷ lệ size hoặc màu trong thùng khác với packing list."},
    {"PAK-008", "Số lượng đóng gói ít hơn packing list hoặc yêu cầu đơn hàng."},
    {"PAK-009", "Thùng carton bị móp, rách, ướt hoặc hư hỏng khác."},
    {"PAK-010", "Thông tin ngoài thùng bị thiếu, sai hoặc không đọc được."},
    {"PAK-011", "Có sản phẩm khác mã, khác màu hoặc khác size đóng lẫn trong lô."},
    {"PAK-012", "Móc treo khác loại hoặc kích thước yêu cầu, hoặc bị thiếu."},
    {"VAP-001", "Hình in không đúng vị trí theo tiêu chuẩn."},
    {"VAP-002", "Màu in không đúng màu đã duyệt."},
    {"VAP-003", "Hình in bị nứt hoặc bong khỏi vải."},
    {"VAP-004", "Mực in lan ra ngoài viền hình in."},
    {"VAP-005", "Các màu của hình in không khớp với nhau."},
    {"VAP-006", "Mực in phủ không đều trên vùng in."},
    {"VAP-007", "Có vết mực ngoài vùng in."},
    {"VAP-008", "Hình thêu không đúng vị trí theo tiêu chuẩn."},
    {"VAP-009", "Chỉ thêu bị đứt hoặc thiếu trong hình thêu."},
    {"VAP-010", "Vải bị dúm hoặc nhăn quanh hình thêu."},
    {"VAP-011", "Màu chỉ thêu không đúng màu đã duyệt."},
    {"VAP-012", "Chỉ thêu bị xơ hoặc tưa."},
    {"VAP-013", "Miếng đắp hoặc huy hiệu bị bong khỏi sản phẩm."},
};

// The match is exact and case-sensitive, so callers trim and upper-case the key first; "mat" would
// not be found where "MAT" is.
bool is_category_key(std::string_view key) {
    for (const auto& [category, label] : QA_DEFECT_CATEGORIES)
        if (key == category) return true;
    return false;
}

// Pads to at least three digits and never cuts: 7 gives "007", 42 gives "042" and 1234 stays
// "1234". Callers pass numbers from 1 up, so a minus sign does not come into it.
std::string three_digits(long long number) {
    std::string digits = std::to_string(number);
    while (digits.size() < 3) digits = "0" + digits;
    return digits;
}

// The map is filled on the first call, and the language makes that first call safe to run from
// several threads at once. Later calls hand out the same map, so the reference and iterators into
// it stay valid while the program runs.
const std::map<std::string, std::string>& built_in_descriptions_vi() {
    static const std::map<std::string, std::string> descriptions = [] {
        std::map<std::string, std::string> map;
        // Assignment by key means that a code listed twice would keep its last text.
        for (const auto& [code, text] : DEFECT_DESCRIPTIONS_VI) map[code] = text;
        return map;
    }();
    return descriptions;
}

}  // namespace

// These rows have no "category" field, unlike the ones normalize_qa_defect_codes returns. Code
// that needs the category should go through that function, as qa_defect_library_from_stored does.
// The list is built once and shared by reference, so a caller that wants to alter rows works on a
// copy.
const std::vector<Record>& DEFAULT_QA_DEFECT_CODES() {
    static const std::vector<Record> rows = [] {
        std::vector<Record> built;
        const auto& vi = built_in_descriptions_vi();
        for (const auto& names : DEFECT_NAMES) {
            // A code with no Vietnamese description is still listed, with an empty text in that
            // field.
            auto description_vi = vi.find(names.code);
            built.push_back(Record{{"defect_code", names.code},
                                   {"defect_name", names.name},
                                   {"defect_name_vi", names.name_vi},
                                   {"description", names.description},
                                   {"description_vi", description_vi == vi.end() ? "" : description_vi->second}});
        }
        return built;
    }();
    return rows;
}

// Each returned row has exactly the six fields set below, all of them text; other fields of the
// input are dropped. The input order is kept and the first row of a repeated code wins. Anything
// but an array gives an empty list, which qa_defect_library_from_stored takes as a sign to use the
// built-in rows.
std::vector<Record> normalize_qa_defect_codes(const Json& payload) {
    std::vector<Record> rows;
    if (!payload.is_array()) return rows;
    std::set<std::string> taken;
    std::size_t position = 0;
    for (const auto& item : payload) {
        // Counted before the checks, so an item's number is its place in the input, starting at 1,
        // even when earlier items are skipped. If the second item is not an object and the third
        // has no code, the third still becomes DEF-003.
        ++position;
        if (!item.is_object()) continue;
        std::string code = qa_field_text(item, "defect_code");
        if (code.empty()) code = "DEF-" + three_digits(static_cast<long long>(position));
        // Cleaning comes before the duplicate check, so " mat-001 " and "MAT-001" count as the
        // same code.
        code = to_upper_ascii(trim(code));
        // The insert both tests and claims the code, so it has to come after the empty check: an
        // empty code must not be put in the set.
        if (code.empty() || !taken.insert(code).second) continue;
        std::string category = qa_field_text(item, "category");
        // Without a dash, find returns npos and substr takes the whole code. So "MAT-015" and
        // plain "MAT" both give "MAT".
        if (category.empty()) category = code.substr(0, code.find('-'));
        category = to_upper_ascii(trim(category));
        // An unknown category costs the row only its category, not its place in the list. A
        // category that was given but is unknown is blanked and not replaced by the code's prefix,
        // since the prefix is used only where none was given.
        if (!is_category_key(category)) category.clear();
        // The fields are written even when empty. qa_defect_library_from_stored relies on this: it
        // reads them with operator[] and get_ref, which need the key to exist and hold a string.
        rows.push_back(Record{{"defect_code", code},
                              {"category", category},
                              {"defect_name", trim(qa_field_text(item, "defect_name"))},
                              {"defect_name_vi", trim(qa_field_text(item, "defect_name_vi"))},
                              {"description", trim(qa_field_text(item, "description"))},
                              {"description_vi", trim(qa_field_text(item, "description_vi"))}});
    }
    return rows;
}

// Two texts that differ only in case, accents or spacing come out alike, so the search term and
// the text searched both have to pass through here before they are compared. A null value is
// treated as empty text, and other values are searched by their text form.
std::string _qa_defect_search_text(const Json& value) {
    std::string folded = fold_case(trim(value.is_null() ? std::string() : json_text(value)));
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // If ICU cannot supply its data, the text is still returned folded and with its spaces
    // collapsed, but with the accents left in. Search then goes on working for terms typed with
    // the same accents.
    if (U_FAILURE(status)) return collapse_whitespace(folded);
    // Decomposition splits a letter from its marks so that the loop below can drop the marks
    // alone. The letter "ỗ" becomes "o" followed by two combining marks, and "ả" becomes "a" and
    // one.
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(folded), status);
    if (U_FAILURE(status)) return collapse_whitespace(folded);
    icu::UnicodeString kept;
    // The index counts UTF-16 units, while a character may take two of them. Reading with char32At
    // and stepping by U16_LENGTH keeps such a pair together.
    for (int32_t at = 0; at < decomposed.length();) {
        UChar32 c = decomposed.char32At(at);
        // With the marks left out, "lỗ vải" becomes "lo vai". The letter "đ" has no decomposition
        // into "d" and a mark, so it is kept as it is.
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        at += U16_LENGTH(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return collapse_whitespace(out);
}

// The new number is one above the highest in use, so gaps are not filled: with MAT-001 and MAT-014
// present the answer is MAT-015. A category without numbered rows starts at 001, and an unknown
// category gives an empty string, which the caller has to check for. The code is only proposed,
// not reserved; two calls on the same rows give the same answer.
std::string next_qa_defect_code(const std::vector<Record>& rows, std::string_view category) {
    std::string prefix = to_upper_ascii(trim(category));
    if (!is_category_key(prefix)) return {};
    long long highest = 0;
    for (const auto& row : rows) {
        // Cleaned in the same way as in normalize_qa_defect_codes, so rows that have not been
        // through it yet, such as one just typed as "mat-020", still count.
        std::string code = to_upper_ascii(trim(qa_field_text(row, "defect_code")));
        // rfind from position 0 tests only the start of the code. The dash is part of the test, so
        // a longer prefix that merely begins with this one does not match.
        if (code.rfind(prefix + "-", 0) != 0) continue;
        std::string rest = code.substr(prefix.size() + 1);
        // Digits only, and at most 15 of them, so that stoll can neither fail to parse nor run out
        // of range: long long holds any 18-digit number. A code such as "MAT-12A" is passed over
        // and does not affect the numbering.
        if (rest.empty() || rest.size() > 15 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
        highest = std::max(highest, std::stoll(rest));
    }
    // Past 999 the number simply grows a digit, so MAT-999 is followed by MAT-1000.
    return prefix + "-" + three_digits(highest + 1);
}

// There are three outcomes. Nothing usable in `stored` gives the built-in rows; rows that all have
// DEF- codes are merged into the built-in rows by name; any other list is kept as stored, with
// only blank Vietnamese descriptions filled in. In the last case built-in codes absent from the
// list are not added back, so a code someone removed stays removed.
std::vector<Record> qa_defect_library_from_stored(const Json& stored) {
    // The round through Json and the normalizer gives the built-in rows their category, so they
    // have the same fields as the stored ones.
    std::vector<Record> defaults = normalize_qa_defect_codes(Json(DEFAULT_QA_DEFECT_CODES()));
    std::vector<Record> rows = normalize_qa_defect_codes(stored);
    // This must come before the all_of below, which is true for an empty list and would send it
    // down the merging path.
    if (rows.empty()) return defaults;
    // One row with another prefix is enough to make this false, and the list is then kept as it
    // stands, its DEF- rows included.
    bool earlier_form = std::all_of(rows.begin(), rows.end(), [](const Record& row) {
        return row["defect_code"].get_ref<const std::string&>().rfind("DEF-", 0) == 0;
    });
    if (earlier_form) {
        std::set<std::string> built_in_names;
        // Names are compared instead of codes, because DEF- numbers do not correspond to the
        // built-in codes. Folding makes "fabric hole" equal to "Fabric hole".
        for (const auto& row : defaults) built_in_names.insert(fold_case(row["defect_name"].get<std::string>()));
        std::vector<Record> library = defaults;
        // A row whose name is built in gives way to the built-in one: DEF-001 named "Fabric hole"
        // is dropped and MAT-001 stands for it. The others keep their DEF- codes and follow the
        // built-in rows. They are moved out, so `rows` is not to be read after this loop.
        for (auto& row : rows)
            if (!built_in_names.count(fold_case(row["defect_name"].get<std::string>()))) library.push_back(std::move(row));
        // The built-in rows come first in the list, so they would win if a code appeared twice.
        return normalize_qa_defect_codes(Json(library));
    }
    const auto& vi = built_in_descriptions_vi();
    for (auto& row : rows) {
        // Text already present is left alone, so wording changed by a user is not overwritten.
        if (!row["description_vi"].get_ref<const std::string&>().empty()) continue;
        auto found = vi.find(row["defect_code"].get<std::string>());
        // Codes outside the built-in table keep their empty description.
        if (found != vi.end()) row["description_vi"] = found->second;
    }
    return rows;
}

}  // namespace moravel::quality
