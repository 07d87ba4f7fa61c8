/*
 * Reads /proc once into a table of parents and names, then climbs from each process whose name
 * contains "chrom" until it reaches the calling process or the chain ends, so indirect descendants
 * count too.
 */
#pragma once
// The Chromium processes this test process started and still runs (zombies
// left for their reaper do not count): a closed run or sync leaves none.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace moravel::test {

inline std::vector<int> chromium_in_our_tree() {
    namespace fs = std::filesystem;
    std::map<int, std::pair<int, std::string>> table;  // pid -> parent, name
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then passed over.
        if (!std::getline(in, line)) continue;
        // The name may itself hold spaces and brackets, so it runs from the first '(' to the last
        // ')': "12 (a) b) S 7" gives the name "a) b", state S and parent 7.
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (state == 'Z') continue;
        table[std::stoi(name)] = {ppid, line.substr(open + 1, close - open - 1)};
    }
    std::vector<int> out;
    for (const auto& [pid, info] : table) {
        if (info.second.find("chrom") == std::string::npos) continue;
        // The step limit ends the climb even if pids reused during the scan form a loop in the
        // table.
        for (int up = info.first, guard = 0; up > 1 && guard < 64; ++guard) {
            if (up == ::getpid()) {
                out.push_back(pid);
                break;
            }
            auto it = table.find(up);
            if (it == table.end()) break;
            up = it->second.first;
        }
    }
    return out;
}

}  // namespace moravel::test
