// The sampling tables as ANSI/ASQ Z1.4-2008 prints them, checked cell by
// cell against the lookups: Table I (code letters) and Table II-A (single
// sampling, normal inspection).
#include "domain/quality/records.h"
#include "domain/quality/sampling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::quality;

namespace {

// Table I: lot range, then S-1, S-2, S-3, S-4, General I, II, III as printed.
struct PrintedLotRow {
    long long smallest;
    long long largest;  // 0: "and over"
    // One letter for each of the seven level columns, in the order of PRINTED_LEVELS. A lot of
    // 1,200 falls in 501 to 1200, "CCEFGJK", and General II is the sixth column, so its letter is
    // J.
    const char* letters;
};
// Each range starts one above the end of the range before it, so a lot of 2 or more falls in
// exactly one row.
const PrintedLotRow PRINTED_TABLE_I[] = {
    {2, 8, "AAAAAAB"},           {9, 15, "AAAAABC"},          {16, 25, "AABBBCD"},
    {26, 50, "ABBCCDE"},         {51, 90, "BBCCCEF"},         {91, 150, "BBCDDFG"},
    {151, 280, "BCDEEGH"},       {281, 500, "BCDEFHJ"},       {501, 1200, "CCEFGJK"},
    {1201, 3200, "CDEGHKL"},     {3201, 10000, "CDFGJLM"},    {10001, 35000, "CDFHKMN"},
    {35001, 150000, "DEGJLNP"},  {150001, 500000, "DEGJMPQ"}, {500001, 0, "DEHKNQR"},
};
// Printed column -> level name.
const char* const PRINTED_LEVELS[] = {"S1", "S2", "S3", "S4", "General I", "General II", "General III"};

// Table II-A: code letter, sample size, then the cells of the AQL columns
// 0.065, 0.10, 0.15, 0.25, 0.40, 0.65, 1.0, 1.5, 2.5, 4.0, 6.5.
struct PrintedPlanRow {
    char letter;
    int sample_size;
    // A cell is an arrow or the acceptance and rejection numbers with one blank between them. The
    // parsing below splits at that blank.
    std::vector<std::string> cells;
};
// The order must be that of the cells, because a column index reads both. The spelling must be a
// key of _AQL_ACCEPTANCE, which is read with at().
const char* const PRINTED_AQLS[] = {"0.065", "0.10", "0.15", "0.25", "0.40", "0.65", "1.0", "1.5", "2.5", "4.0", "6.5"};
const std::vector<PrintedPlanRow> PRINTED_TABLE_II_A = {
    {'A', 2, {"↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "0 1"}},
    {'B', 3, {"↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "0 1", "↑"}},
    {'C', 5, {"↓", "↓", "↓", "↓", "↓", "↓", "↓", "↓", "0 1", "↑", "↓"}},
    {'D', 8, {"↓", "↓", "↓", "↓", "↓", "↓", "↓", "0 1", "↑", "↓", "1 2"}},
    {'E', 13, {"↓", "↓", "↓", "↓", "↓", "↓", "0 1", "↑", "↓", "1 2", "2 3"}},
    {'F', 20, {"↓", "↓", "↓", "↓", "↓", "0 1", "↑", "↓", "1 2", "2 3", "3 4"}},
    {'G', 32, {"↓", "↓", "↓", "↓", "0 1", "↑", "↓", "1 2", "2 3", "3 4", "5 6"}},
    {'H', 50, {"↓", "↓", "↓", "0 1", "↑", "↓", "1 2", "2 3", "3 4", "5 6", "7 8"}},
    {'J', 80, {"↓", "↓", "0 1", "↑", "↓", "1 2", "2 3", "3 4", "5 6", "7 8", "10 11"}},
    {'K', 125, {"↓", "0 1", "↑", "↓", "1 2", "2 3", "3 4", "5 6", "7 8", "10 11", "14 15"}},
    {'L', 200, {"0 1", "↑", "↓", "1 2", "2 3", "3 4", "5 6", "7 8", "10 11", "14 15", "21 22"}},
    {'M', 315, {"↑", "↓", "1 2", "2 3", "3 4", "5 6", "7 8", "10 11", "14 15", "21 22", "↑"}},
    {'N', 500, {"↓", "1 2", "2 3", "3 4", "5 6", "7 8", "10 11", "14 15", "21 22", "↑", "↑"}},
    {'P', 800, {"1 2", "2 3", "3 4", "5 6", "7 8", "10 11", "14 15", "21 22", "↑", "↑", "↑"}},
    {'Q', 1250, {"2 3", "3 4", "5 6", "7 8", "10 11", "14 15", "21 22", "↑", "↑", "↑", "↑"}},
    {'R', 2000, {"3 4", "5 6", "7 8", "10 11", "14 15", "21 22", "↑", "↑", "↑", "↑", "↑"}},
};

// Whatever is not an arrow counts as a plan, so an empty cell would be taken for one and then make
// std::stoi throw.
bool holds_numbers(const std::string& cell) { return cell != "↓" && cell != "↑"; }

}  // namespace

TEST(QaSamplingTables, TableIGivesThePrintedLetterAtBothEndsOfEveryRange) {
    ASSERT_EQ(_LOT_CODE_ROWS().size(), std::size(PRINTED_TABLE_I));
    for (const auto& row : PRINTED_TABLE_I) {
        // The last range has no printed end, so a large lot stands in for it.
        long long top = row.largest ? row.largest : 5000000;
        for (int column = 0; column < 7; ++column) {
            std::string expected(1, row.letters[column]);
            // Testing the two ends of each range catches a bound that is off by one, which a lot
            // from the middle would miss.
            for (long long lot : {row.smallest, top})
                EXPECT_EQ(qa_code_letter(Json(lot), PRINTED_LEVELS[column]), expected)
                    << lot << " pieces at " << PRINTED_LEVELS[column];
        }
    }
    // The stored table closes its open range with a very large bound, not with the 0 used for it
    // here.
    EXPECT_EQ(_LOT_CODE_ROWS().back().largest, 1000000000000000000LL);
}

TEST(QaSamplingTables, TableIIAGivesEveryPrintedPlanAndEachArrowTheOneItPointsTo) {
    // Both tables are walked with the same row index, so their sizes, and then their letters, must
    // agree before a plan is compared.
    ASSERT_EQ(PRINTED_TABLE_II_A.size(), _CODE_ORDER.size());
    for (std::size_t row = 0; row < PRINTED_TABLE_II_A.size(); ++row) {
        const auto& printed = PRINTED_TABLE_II_A[row];
        ASSERT_EQ(printed.letter, _CODE_ORDER[row]);
        // This is the sample size of the letter's own row. The plan checked below may take a
        // different one when the cell is an arrow.
        EXPECT_EQ(_SAMPLE_SIZE(printed.letter), printed.sample_size);
        for (std::size_t column = 0; column < std::size(PRINTED_AQLS); ++column) {
            // The cell that holds the plan: the cell itself, or the first plan in the arrow's direction.
            std::size_t target = row;
            // D at 4.0 holds a down arrow, so the walk moves to E, whose cell is "1 2". The
            // expected plan is then E with 13 pieces, accept 1 and reject 2, and not the 8 pieces
            // of D.
            while (!holds_numbers(PRINTED_TABLE_II_A[target].cells[column]))
                target = PRINTED_TABLE_II_A[target].cells[column] == "↓" ? target + 1 : target - 1;
            const auto& plan_row = PRINTED_TABLE_II_A[target];
            const std::string& cell = plan_row.cells[column];
            int accept = std::stoi(cell.substr(0, cell.find(' ')));
            int reject = std::stoi(cell.substr(cell.find(' ') + 1));
            // This lookup is given no lot, so its sample size is the printed one and is not
            // limited by the number of pieces.
            Record plan = qa_sampling_plan_for_code(std::string(1, printed.letter), PRINTED_AQLS[column]);
            SCOPED_TRACE(std::string(1, printed.letter) + " at " + PRINTED_AQLS[column]);
            EXPECT_EQ(plan["effective_code_letter"], std::string(1, plan_row.letter));
            EXPECT_EQ(plan["sample_size"], plan_row.sample_size);
            EXPECT_EQ(plan["accept"], accept);
            EXPECT_EQ(plan["reject"], reject);
        }
    }
    // Every stored cell is a printed one and every printed plan is stored.
    for (std::size_t column = 0; column < std::size(PRINTED_AQLS); ++column) {
        // The loop above shows that the printed plans can be looked up. Equal counts then rule out
        // extra stored ones. The 6.5 column, for example, holds nine plans: A, and D to L.
        std::size_t printed_plans = 0;
        for (const auto& row : PRINTED_TABLE_II_A) printed_plans += holds_numbers(row.cells[column]);
        EXPECT_EQ(_AQL_ACCEPTANCE().at(PRINTED_AQLS[column]).size(), printed_plans) << PRINTED_AQLS[column];
    }
}

TEST(QaSamplingTables, LotsLevelsAndAqlsOutsideTheTables) {
    struct Case {
        // The lot can be a number or text. A thousands comma is accepted, "2.9" is cut to 2, and 0
        // or unreadable text is treated as a lot of one piece.
        Json lot;
        const char* level;
        const char* aql;
        const char* letter;
        const char* effective;
        int sample, accept, reject;
        // True when the sample reaches the whole lot. A lot of 10 at 0.65 has letter B, whose
        // arrows lead down to F with 20 pieces, so the sample is cut to 10. A sample equal to the
        // lot counts as well, as "2.9" shows with 2 of 2.
        bool full;
    } cases[] = {
        {"1,200", "General II", "2.5", "J", "J", 80, 5, 6, false},
        {3000, "General II", "1.0", "K", "K", 125, 3, 4, false},
        {150, "S3", "4.0", "C", "B", 3, 0, 1, false},
        {10, "General II", "0.65", "B", "F", 10, 0, 1, true},
        {1, "General II", "4.0", "A", "B", 1, 0, 1, true},
        {0, "General II", "4.0", "A", "B", 1, 0, 1, true},
        {"pieces", "General II", "4.0", "A", "B", 1, 0, 1, true},
        {"2.9", "General III", "6.5", "B", "A", 2, 0, 1, true},
        {500001, "General I", "2.5", "N", "N", 500, 21, 22, false},
        {"1,200", "general ii", "2.5", "J", "J", 80, 5, 6, false},
        {"1,200", "II", "4", "J", "J", 80, 5, 6, false},
        {"1,200", "", "", "J", "J", 80, 5, 6, false},
    };
    for (const auto& c : cases) {
        // An empty AQL, or one not spelled as in the table, falls back to 2.5. "4" therefore gives
        // J the numbers 5 and 6, where "4.0" would give 7 and 8.
        Record plan = qa_sampling_plan(c.lot, c.level, c.aql);
        SCOPED_TRACE(c.lot.dump() + " " + c.level + " " + c.aql);
        EXPECT_EQ(plan["code_letter"], c.letter);
        EXPECT_EQ(plan["effective_code_letter"], c.effective);
        EXPECT_EQ(plan["sample_size"], c.sample);
        EXPECT_EQ(plan["accept"], c.accept);
        EXPECT_EQ(plan["reject"], c.reject);
        EXPECT_EQ(plan["full_inspection"], c.full);
    }
    // Letters are trimmed and read without case, and an unknown or empty one is taken as A. So "i"
    // at 4.0 starts at A and follows the arrow to B. The AQL "0.1" is not the table's "0.10": it
    // falls back to 2.5, where R leads up to N and not to its own 2000 pieces.
    struct Letter {
        const char* letter;
        const char* aql;
        const char* effective;
        int sample;
    } letters[] = {{"D", "4.0", "E", 13}, {"R", "1.0", "Q", 1250}, {"i", "4.0", "B", 3},
                   {"", "6.5", "A", 2},   {" r ", "0.1", "N", 500}};
    for (const auto& l : letters) {
        Record plan = qa_sampling_plan_for_code(l.letter, l.aql);
        EXPECT_EQ(plan["effective_code_letter"], l.effective) << l.letter << " " << l.aql;
        EXPECT_EQ(plan["sample_size"], l.sample) << l.letter << " " << l.aql;
    }
}
