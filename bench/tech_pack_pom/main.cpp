// Prints the time to extract the POM rows of a generated 40-page model (six
// sizes, fractions, P/S lines) as a ratio to a bare loop that splits the same
// text into lines and tokens (target: <= 5), and the time of a 200-token line
// of fractions against a 100-token one (linear: about 2).
#include "domain/techpack/pom_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace tp = moravel::domain::techpack;

double best_ms(int runs, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

std::string value(int whole, int eighths) {
    if (eighths == 0) return std::to_string(whole);
    return std::to_string(whole) + " " + std::to_string(eighths) + "/8";
}

// One POM page: headings, the CODE line and 30 rows of six sizes, every other with a P/S line.
std::string page(int number) {
    std::string text = "Style No: AB12\nPoints of Measure\nGrading Model REGULAR\nIncremental / IN XS S M L XL 2XL\n"
                       "QA P/S POM Description\nCode\n";
    for (int row = 0; row < 30; ++row) {
        auto sizes = [&](int base) {
            std::string line;
            for (int k = 0; k < 6; ++k) line += (k ? " " : "") + value(base + k, (row + k) % 8);
            return line;
        };
        if (row % 2 == 0) text += sizes(10 + row) + "\n";
        text += "A" + std::to_string(number * 100 + row) + " CHEST WIDTH AT " + std::to_string(row) + " 1/4 1/2\n";
        text += sizes(12 + row) + "\n";
    }
    return text;
}

long bare_split(const std::vector<std::string>& blocks) {
    long tokens = 0;
    for (const auto& block : blocks) {
        std::size_t start = 0;
        while (start <= block.size()) {
            std::size_t end = block.find('\n', start);
            if (end == std::string::npos) end = block.size();
            tokens += static_cast<long>(tp::split_pom_tokens(std::string_view(block).substr(start, end - start)).size());
            start = end + 1;
        }
    }
    return tokens;
}

}  // namespace

int main() {
    std::vector<std::string> blocks;
    for (int p = 1; p <= 40; ++p) blocks.push_back(page(p));
    moravel::Json raw = moravel::Json::array();
    for (const auto& block : blocks) raw.push_back(block);

    std::size_t rows = 0;
    long tokens = 0;
    double extract = best_ms(7, [&] {
        moravel::Json model{{"model_name", "M"}, {"grading_model", "REGULAR"}, {"raw_text", raw}};
        rows = tp::extract_tech_pack_pom_rows(model).size();
    });
    double bare = best_ms(7, [&] { tokens = bare_split(blocks); });
    std::printf("extract_tech_pack_pom_rows: %zu rows in %.2f ms; bare split: %ld tokens in %.2f ms; ratio %.2f (target <= 5)\n",
                rows, extract, tokens, bare, extract / bare);

    auto fraction_line = [](int values) {
        std::vector<std::string> line;
        for (int i = 0; i < values; ++i) {
            line.push_back(std::to_string(10 + i));
            line.push_back("1/2");
        }
        return line;
    };
    auto short_line = fraction_line(50), long_line = fraction_line(100);
    double short_ms = best_ms(7, [&] { tp::split_tech_pack_pom_value_tokens(short_line, 50); });
    double long_ms = best_ms(7, [&] { tp::split_tech_pack_pom_value_tokens(long_line, 100); });
    std::printf("200-token fraction line %.3f ms vs 100-token %.3f ms: ratio %.2f (linear in tokens x sizes: about 4)\n",
                long_ms, short_ms, long_ms / short_ms);
    return 0;
}
