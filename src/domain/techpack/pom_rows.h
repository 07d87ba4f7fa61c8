#pragma once
// Points-of-measure rows read from the text of a tech pack's POM pages: the
// tokens of a measurement, the division of a line into one value per size, the
// header of a row, the trust test of stored rows and the extraction that writes
// freshly parsed rows back into the model. Nothing here fails on bad input.
#include "core/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

using Texts = std::vector<std::string>;

// The runs of non-white-space characters of a line.
Texts split_pom_tokens(std::string_view line);

bool is_tech_pack_pom_numeric_token(std::string_view token);
bool is_probably_tech_pack_pom_measurement(std::string_view value);
// Divides the tokens, in order and without gaps, into `expected_count` values
// (a numeric token, or a whole number followed by a fraction); one joined value
// when no division exists.
Texts split_tech_pack_pom_value_tokens(const Texts& tokens, int expected_count);
// The values of a numeric line, or nothing when the line is not one.
Texts parse_tech_pack_pom_numeric_row(std::string_view line, int expected_count);
bool looks_like_tech_pack_pom_row_start(std::string_view line);

struct PomRowHeader {
    std::string code;
    std::string description;
    std::string tol_minus;
    std::string tol_plus;
};
std::optional<PomRowHeader> parse_tech_pack_pom_row_header(std::string_view line);

// True when the stored rows must be parsed again from the raw text.
bool tech_pack_pom_rows_need_reparse(const Json& model, const Json& rows);

// The rows that extraction gives. Rows read anew are the ones written into
// the model and are read from there, not copied (a JSON copy is deep): like a
// string view they stay valid while the model lives and its `table_rows` is
// not replaced. Trusted stored rows are normalised copies held here.
class PomRows {
public:
    using value_type = Record;
    using const_iterator = const Record*;
    using iterator = const_iterator;

    PomRows() = default;
    explicit PomRows(std::vector<Record> own) : own_(std::move(own)) {}
    static PomRows in_model(const Json& table_rows);

    const Record* begin() const { return in_model_ ? in_model_->data() : own_.data(); }
    const Record* end() const { return begin() + size(); }
    std::size_t size() const { return in_model_ ? in_model_->size() : own_.size(); }
    bool empty() const { return size() == 0; }
    const Record& operator[](std::size_t i) const { return begin()[i]; }
    std::vector<Record> to_vector() const { return {begin(), end()}; }
    friend bool operator==(const PomRows& a, const PomRows& b);

private:
    std::vector<Record> own_;
    const Json::array_t* in_model_ = nullptr;
};

// The rows to show, export or patch. Trusted stored rows come back as they are;
// otherwise the raw text is parsed and the rows (and size headers found there)
// are written into the model. Stored rows of a model without raw text are
// shown as stored even when they fail the trust test: there is nothing to
// parse again, and dropping them would hide the whole model.
PomRows extract_tech_pack_pom_rows(Json& model);

// The model's size headers, trimmed, blank ones dropped.
Texts pom_model_size_headers(const Json& model);

}  // namespace moravel::domain::techpack
