// Definition files a careless or hostile hand may produce: the load ends in bounded
// time and memory with the messages an operator reads, and never crashes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "definitions/DefinitionFile.h"
#include "base/Common.h"
#include "tests/support/MemoSupport.h"
#include "tests/support/FileSupport.h"

namespace {

using Texts = std::vector<std::string>;


class TSelectingSink : public TDefinitionSink {
public:
    void ClearSelectors() override { Selected = false; }
    void SelectFirstItems() override { Selected = true; }
    bool Selected = false;
};

// Generous: a loaded, sanitized build on two busy cores is many times slower than a
// quiet release build.
constexpr double TimeBoundSeconds = 60.0;
// Peak resident size may grow by this much for one hostile file (unsanitized builds).
constexpr long MemoryBoundKb = 512 * 1024;

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

std::string Garbage(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

const std::string Deep = std::string(200000, '(') + "x" + std::string(200000, ')');
const std::string Megabyte = std::string(1 << 20, 'A');

struct THostileCase {
    const char* name;
    std::string content;
    std::string error;   // the message of the first problem, empty when there is none
    Texts memo;          // memo lines after "File read: ..."; "@" stands for "<file>:"
    bool checkMemo;
    // Extra checks on the loaded tables.
    std::function<void(TDefinitionTables&)> check;  // may be empty
};

class HostileDefinitions : public ::testing::Test {
protected:
    TScratchFolder Scratch{"orlavex_hostile"};
    const std::string Path = Scratch.File("orlavex.def");
};

TDataDescription* OnlyOwned(TDefinitionTables& tables) {
    return tables.Owned.size() == 1 ? tables.Owned[0].get() : nullptr;
}

TEST_F(HostileDefinitions, LoadsEndBoundedWithTheOperatorsMessages) {
    const std::string good = "r,1,0x40,Good,1,V,1,0x01;\n";
    const THostileCase cases[] = {
        {"deep parentheses in a formula",
         "a,8,1,Deep,1,V,2,\"#scaling,unsigned,1," + Deep + "\",\"#prefixunit,V\";\n" + good,
         // The nesting is refused as a bad operand when the file loads; the message stays short.
         "row \"V\": formula '" + std::string(80, '(') + "...': '" + std::string(200, '('),
         {},
         false,
         [](TDefinitionTables& t) {
             ASSERT_EQ(t.Owned.size(), 1u);
             EXPECT_EQ(t.Owned[0]->EntryHeading(), "Good");
         }},
        {"row count far above the rows present", "r,1,0x40,Huge,2147483647,V,1,0x01;\n" + good,
         "its rows run short of items; entry kept with an error row",
         {"RAM_71 : ERROR Huge", "@1: entry \"Huge\": its rows run short of items; entry kept with an error row",
          "RAM_71 : Good"},
         true,
         [](TDefinitionTables& t) {
             ASSERT_EQ(t.Owned.size(), 2u);
             EXPECT_EQ(t.Owned[0]->RowCount(), 2);
             EXPECT_EQ(t.Owned[0]->RowNames(), (Texts{"V", "No name + scalingbytecount"}));
         }},
        {"row item count far above the items present", "r,1,0x40,Many,1,V,2147483647,0x01;\n",
         "its rows run short of items; entry kept with an error row",
         {"RAM_71 : ERROR Many", "@1: entry \"Many\": its rows run short of items; entry kept with an error row"},
         true,
         [](TDefinitionTables& t) {
             ASSERT_NE(OnlyOwned(t), nullptr);
             EXPECT_EQ(OnlyOwned(t)->RowNames(), Texts{"Not enough scalingbytes"});
         }},
        {"a hundred thousand rows", "r,1,0x40,Rows,100000," + Repeat("V,1,0x01,", 100000) + ";\n",
         "",
         {"RAM_71 : Rows"},
         true,
         [](TDefinitionTables& t) {
             ASSERT_NE(OnlyOwned(t), nullptr);
             EXPECT_EQ(OnlyOwned(t)->RowCount(), 100000);
             EXPECT_EQ(OnlyOwned(t)->TotalBytes(), 100000);
         }},
        {"a 1 MB entry name", Megabyte + ",1,0x40,Long,1,V,1,0x01;\n" + good,
         "",
         {"RAM_71 : Long", "RAM_71 : Good"},
         true,
         nullptr},
        {"a 1 MB heading", "r,1,0x40,\"" + Megabyte + "\",1,V,1,0x01;\n",
         "",
         {"RAM_71 : " + Megabyte},
         true,
         nullptr},
        {"a 1 MB line of commas", "r" + std::string(1 << 20, ',') + ";\n" + good,
         "'' is not a valid integer value; entry skipped",
         {"@1: entry \"\": '' is not a valid integer value; entry skipped", "RAM_71 : Good"},
         true,
         nullptr},
        {"a 1 MB line of doubled quotes", "r,1,0x40,\"" + std::string(1 << 20, '"') + ";\n" + good,
         "",
         {},
         false,
         nullptr},
        {"a 1 MB text list", "#list,big,1," + Repeat("t,", 1 << 19) + "\n" + good,
         "",
         {"list: big, id: 0001", "RAM_71 : Good"},
         true,
         [](TDefinitionTables& t) {
             TTextList* list = t.TextLists.Find("big");
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->Entries.size(), 1u);
             EXPECT_EQ(list->Entries[0].Texts.size(), size_t{1} << 19);
         }},
        {"a 1 MB entry that never ends", "r,1,0x40,Open,1,V,1," + Repeat("0x01,", 200000) + "\n",
         "no \";\" ends the entry before the end of the file; entry skipped",
         {"@1: entry \"Open\": no \";\" ends the entry before the end of the file; entry skipped"},
         true,
         nullptr},
        {"a missing final semicolon", good + "r,1,0x41,Last,1,V,1,0x01\n",
         "no \";\" ends the entry before the end of the file; entry skipped",
         {"RAM_71 : Good", "@2: entry \"Last\": no \";\" ends the entry before the end of the file; entry skipped"},
         true,
         nullptr},
        {"a missing final semicolon without a final line feed", good + "r,1,0x41,Last,1,V,1,0x01",
         "no \";\" ends the entry before the end of the file; entry skipped",
         {"RAM_71 : Good", "@2: entry \"Last\": no \";\" ends the entry before the end of the file; entry skipped"},
         true,
         nullptr},
        {"NUL bytes inside an entry", std::string("r,1,0x40,Nul\0led,1,V,1,0x01;\n", 29) + good,
         "",
         {"RAM_71 : Nul", "RAM_71 : Good"},
         true,
         nullptr},
    };
    for (const THostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << c.content;
        TRecordingMemo memo;
        TDefinitionTables tables;
        TSelectingSink sink;
        const long rssBefore = PeakRssKb();
        const auto start = std::chrono::steady_clock::now();
        const TDefinitionLoadResult result = LoadDefinitionFile(Path, memo, tables, &sink);
        const std::string error = result.Problems.empty() ? "" : result.Problems[0].Message;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, TimeBoundSeconds);
        if (!Sanitized()) {
            EXPECT_LT(PeakRssKb() - rssBefore, MemoryBoundKb);
        }
        EXPECT_EQ(error.substr(0, 200), c.error.substr(0, 200));
        EXPECT_TRUE(sink.Selected);
        ASSERT_FALSE(memo.Lines().empty());
        EXPECT_EQ(memo.Lines()[0], "File read: " + Path);
        if (c.checkMemo) {
            const Texts lines = memo.Lines();
            const Texts rest(lines.begin() + 1, lines.end());
            ASSERT_EQ(rest.size(), c.memo.size());
            for (size_t i = 0; i < rest.size(); ++i) {
                const std::string expected = c.memo[i][0] == '@' ? Path + ":" + c.memo[i].substr(1) : c.memo[i];
                EXPECT_TRUE(rest[i] == expected) << "memo line " << i << ": " << rest[i].substr(0, 300);
            }
        }
        if (c.check) c.check(tables);
    }
}

// Binary garbage, with and without line breaks and sprinkled with the file's own
// vocabulary: every load goes through or ends with a message of the operator's error
// family, and whatever was loaded decodes without crashing.
TEST_F(HostileDefinitions, BinaryGarbageEndsInAMessageOrALoad) {
    const Texts vocabulary = {"#list,g,1,a\n", ",1,0x40,H,1,V,1,0x01;\n", "\"#scaling,bitmask,1\"",
                              "\"#list,g\"", ";\n", "\r\n", "\"\"", ",,"};
    std::mt19937 random(4242);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::string content = Garbage(1000 + random() % 64000, static_cast<uint32_t>(round));
        if (round % 2 == 1) {
            for (int i = 0; i < 200; ++i)
                content.insert(random() % content.size(), vocabulary[random() % vocabulary.size()]);
        }
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << content;
        TRecordingMemo memo;
        TDefinitionTables tables;
        const auto start = std::chrono::steady_clock::now();
        try {
            LoadDefinitionFile(Path, memo, tables, nullptr);
        } catch (const EOrlavexError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), TimeBoundSeconds);
        ASSERT_FALSE(memo.Lines().empty());
        EXPECT_EQ(memo.Lines()[0], "File read: " + Path);
        TSmallIntArray data;
        for (int i = 0; i < 64; ++i) data.push_back(static_cast<int16_t>(random() & 0xFF));
        for (const auto& d : tables.Owned) {
            try {
                d->Decode(data, false);
            } catch (const EOrlavexError&) {
            }
            EXPECT_EQ(d->RowNames().size(), d->RowValues().size());
        }
    }
}

}  // namespace
