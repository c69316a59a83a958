// The session report: what it says in each case, that its PDF opens in a PDF reader with
// the right number of pages, and the fault-code CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "definitions/DataDescription.h"
#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "report/PdfWriter.h"
#include "report/SessionReport.h"
#include "tests/support/FileSupport.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TSequence> Block(int title, std::vector<int> bytes = {}) {
    if (bytes.empty()) return std::make_unique<TSequence>(title, nullptr);
    return std::make_unique<TSequence>(title, std::make_unique<TSmallIntArray>(bytes.begin(), bytes.end()));
}

std::unique_ptr<TSequenceObject> IdentAfterWakeUp(const std::string& text) {
    auto o = std::make_unique<TSequenceObject>(std::unique_ptr<TSequence>(), rkExecute);
    o->AddRequest(Block(0x09));
    o->AddResponse(Block(0xF6, std::vector<int>(text.begin(), text.end())));
    o->AddResponse(Block(0x09));
    return o;
}

std::unique_ptr<TSequenceObject> FaultRead(std::vector<int> data) {
    auto o = std::make_unique<TSequenceObject>(0x07, nullptr, rkExecute);
    o->AddRequest(Block(0x09));
    o->AddResponse(Block(0xFC, std::move(data)));
    o->AddResponse(Block(0x09));
    return o;
}

TReportFacts Facts() {
    TReportFacts f;
    f.Time = "2026-05-02 14:03:11";
    f.Program = "Orlavex 0.1";
    f.Port = "/dev/ttyUSB0";
    f.Adapter = "K-line cable, USB 0403:6001";
    f.Settings = "4800 baud, ECU address 0x10";
    return f;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The page count pdfinfo reads from a file; -1 when it cannot read it.
int PdfPages(const fs::path& file) {
    const std::string info = RunCommand("pdfinfo '" + file.string() + "' 2>&1");
    const size_t at = info.find("Pages:");
    if (at == std::string::npos) {
        ADD_FAILURE() << "pdfinfo: " << info;
        return -1;
    }
    return std::stoi(info.substr(at + 6));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SessionReport, TextSaysWhatTheSessionFound) {
    TTextLists lists;
    TDataDescription coolant("dtc3,7,3,\"K\xFChlmittelf\xFChler\",1,State,1,0x51", &lists);
    TFaultCodeNames names(256);
    names[3] = &coolant;
    TReportCollector collector;
    collector.OnPresented(*IdentAfterWakeUp("ORX0520001"), &names);
    collector.OnPresented(*FaultRead({0x0C, 0x23, 0x40, 0x35, 0x03, 0x03, 0x41, 0x12, 0x00, 0x01}), &names);
    TReportFacts facts = Facts();
    collector.AddTo(facts);
    facts.ValuesChosen = true;
    facts.Values = {{"Engine speed", "2280", "rpm"}, {"Battery", "13.92", "V"}};
    facts.ValuesNote = "Live data polling: values at 2026-05-02 14:03:11.";
    const std::string text = ReportText(BuildReport(facts));
    for (const std::string& part :
         {std::string("Date and time:   2026-05-02 14:03:11"), std::string("Port:            /dev/ttyUSB0"),
          std::string("Adapter:         K-line cable, USB 0403:6001"), std::string("Block 1: ORX0520001"),
          std::string("0x0C (12)"), std::string("0x03 Short circuit at V batt"),
          std::string("0x03 (3)   K\xC3\xBChlmittelf\xC3\xBChler"), std::string("2 fault codes stored."),
          std::string("Engine speed  2280     rpm"), std::string("Battery       13.92    V"),
          std::string("Live data polling: values at 2026-05-02 14:03:11.")})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;

    // Another ECU woken: the fault codes read before are not its own.
    collector.OnPresented(*IdentAfterWakeUp("ORX GEARBOX 1"), &names);
    TReportFacts other = Facts();
    collector.AddTo(other);
    const std::string otherText = ReportText(BuildReport(other));
    EXPECT_TRUE(Has(otherText, "Block 1: ORX GEARBOX 1")) << otherText;
    EXPECT_TRUE(Has(otherText, "Not read in this session.")) << otherText;
    EXPECT_TRUE(Has(otherText, "No values chosen.")) << otherText;
}

TEST(SessionReport, FaultCodeOutcomesAreSaidAsSuch) {
    const struct {
        const char* Name;
        std::unique_ptr<TSequenceObject> Read;
        std::string Expected;
    } cases[] = {
        {"none stored", FaultRead({0x00}), "No fault codes stored."},
        {"refused", [] {
             auto o = std::make_unique<TSequenceObject>(0x07, nullptr, rkExecute);
             o->AddResponse(Block(0x0A));
             return o;
         }(), "Note: the ECU refused the request."},
    };
    for (const auto& c : cases) {
        TReportCollector collector;
        collector.OnPresented(*c.Read, nullptr);
        TReportFacts facts = Facts();
        collector.AddTo(facts);
        const std::string text = ReportText(BuildReport(facts));
        EXPECT_TRUE(Has(text, c.Expected)) << c.Name << "\n" << text;
        EXPECT_FALSE(Has(text, "Code  ")) << c.Name << ": no table without codes\n" << text;
    }
}

// The PDF opens in a reader; a long fault list goes on over further pages.
TEST(SessionReport, PdfOpensWithItsPages) {
    TScratchFolder dir("orlavex-report");
    const struct {
        size_t Codes;
        int Pages;
    } cases[] = {{2, 1}, {120, 4}};
    for (const auto& c : cases) {
        std::vector<int> data;
        for (size_t i = 0; i < c.Codes; ++i) {
            for (int b : {static_cast<int>(i & 0xFF), 0x23, 0x40, 0x35, 0x03}) data.push_back(b);
        }
        TReportCollector collector;
        collector.OnPresented(*IdentAfterWakeUp("ORX0520001 (sim) \\ K\xFChler"), nullptr);
        collector.OnPresented(*FaultRead(data), nullptr);
        TReportFacts facts = Facts();
        collector.AddTo(facts);
        const fs::path file = dir.File("report-" + std::to_string(c.Codes) + ".PDF");
        WriteReportFile(file.string(), BuildReport(facts));
        EXPECT_EQ(PdfPages(file), c.Pages) << c.Codes;
        const std::string text = RunCommand("pdftotext -layout '" + file.string() + "' - 2>&1");
        EXPECT_TRUE(Has(text, "ORX0520001 (sim) \\ K\xC3\xBChler")) << text;
        EXPECT_TRUE(Has(text, "Short circuit at V batt")) << text;
    }
}

TEST(SessionReport, FileKindFollowsTheName) {
    EXPECT_EQ(ReportKindOf("a.pdf"), TReportKind::Pdf);
    EXPECT_EQ(ReportKindOf("dir.x/A.TXT"), TReportKind::Text);
    EXPECT_EQ(ReportKindOf("report"), TReportKind::None);
    EXPECT_EQ(ReportKindOf("dir.pdf/report"), TReportKind::None);
    EXPECT_EQ(ReportKindOf("report.csv"), TReportKind::None);
    EXPECT_THROW(WriteReportFile("report.csv", BuildReport(Facts())), EOrlavexError);
}

TEST(SessionReport, WrapKeepsEveryCharacterWithinTheWidth) {
    const std::string text = "Coolant temperature sensor: signal above range, circuit open";
    for (double width : {40.0, 80.0, 200.0}) {
        std::string joined;
        for (const std::string& line : PdfWrap(text, width, 10)) {
            EXPECT_LE(PdfTextWidth(line, 10), width) << line;
            joined += (joined.empty() || line.empty() ? "" : " ") + line;
        }
        std::string squeezed;
        for (char ch : text) if (ch != ' ') squeezed += ch;
        std::string joinedSqueezed;
        for (char ch : joined) if (ch != ' ') joinedSqueezed += ch;
        EXPECT_EQ(joinedSqueezed, squeezed) << width;
    }
}

TEST(SessionReport, FaultCodesCsvQuotesWhereNeeded) {
    TFaultCodeRow row;
    row.Code = 0x21;
    row.Status = 0x25;
    row.Name = "Lambda, bank 1";
    row.Counter = 7;
    EXPECT_EQ(FaultCodesCsv({row}),
              "Code,Name,State,Type,Counter,Condition 1,Condition 2,Decoded\n"
              "0x21 (33),\"Lambda, bank 1\",1,0x05 Open/Short circuit at V batt,7,0x00,0x00,\n");
}

}  // namespace
