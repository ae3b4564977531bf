#include "update/core/RunOrder.h"

#include <gtest/gtest.h>

using namespace update;

namespace {

File Entry(const QString& path, std::int64_t size, double timestamp = 0.0, bool critical = false) {
    File f(critical, false, path, QString(32, '0'), size, timestamp);
    return f;
}

std::vector<QString> Paths(const std::vector<File>& list) {
    std::vector<QString> paths;
    for (const auto& f : list)
        paths.push_back(f.path);
    return paths;
}

TEST(RunOrder, LargeEntriesFirstInTheExchangeOrder) {
    const std::int64_t small = 100, large = 20'000'000;
    struct Case {
        std::vector<std::pair<QString, std::int64_t>> in;
        std::vector<QString> out;
    };
    const Case cases[] = {
        {{{"E1", small}, {"E2", large}, {"E3", small}, {"E4", large}, {"", 0}},
         {"E2", "E4", "E3", "E1", ""}},
        {{{"A", 9'437'184}, {"B", 9'437'185}, {"", 0}}, {"B", "A", ""}}, // only B is large
        {{{"L1", large}, {"L2", large}, {"S", small}, {"", 0}}, {"L1", "L2", "S", ""}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<File> list;
        for (const auto& [path, size] : c.in)
            list.push_back(path.isEmpty() ? File() : Entry(path, size));
        LargeEntriesFirst(list);
        EXPECT_EQ(Paths(list), c.out);
    }
}

TEST(RunOrder, LargeEntriesGoLargestDecodedFirst) {
    struct Row {
        QString path;
        std::int64_t size;
        std::int64_t rawSize; // -1: not in the manifest
    };
    const std::vector<Row> rows = {
        {"small", 100, 50'000'000}, // stays behind the large ones whatever it decodes to
        {"L30", 20'000'000, 30'000'000},  {"L90", 15'000'000, 90'000'000},
        {"noRaw", 40'000'000, -1}, // ranked by its download size
        {"L30b", 10'000'000, 30'000'000},
    };
    std::vector<File> list;
    for (const Row& row : rows) {
        list.push_back(Entry(row.path, row.size));
        list.back().rawSize = row.rawSize;
    }
    list.emplace_back();
    LargeEntriesFirst(list);
    EXPECT_EQ(Paths(list), (std::vector<QString>{"L90", "noRaw", "L30", "L30b", "small", ""}));
}

TEST(RunOrder, NewestEntryIsTheFirstOfTheGreatest) {
    EXPECT_FALSE(NewestEntry({}));
    EXPECT_EQ(NewestEntry({Entry("a", 1, 2.0), Entry("b", 1, 5.0), Entry("c", 1, 5.0), File()}),
              1u);
    EXPECT_EQ(NewestEntry({Entry("a", 1, -1.0), File()}), 1u); // the terminator's 0.0 is newer
}

} // namespace
