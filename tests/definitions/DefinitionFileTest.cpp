#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "definitions/DefinitionFile.h"
#include "base/Common.h"
#include "tests/support/MemoSupport.h"
#include "tests/support/FileSupport.h"
#include "tests/support/SampleDefinitions.h"

namespace {

using Texts = std::vector<std::string>;


// Records what a load does to the front end.
class TRecordingSink : public TDefinitionSink {
public:
    void ClearSelectors() override {
        Ram.clear();
        Adc.clear();
        Selected = false;
    }
    void SetBaudRateText(const std::string& text) override { Baud = text; }
    void SetEcuAddressText(const std::string& text) override { Address = text; }
    void SetComplementPauseText(const std::string& text) override { CplPause = text; }
    void AddRamItem(const std::string& heading, TDataDescription* d) override {
        Ram.push_back(heading);
        RamDescriptions.push_back(d);
    }
    void AddAdcItem(const std::string& heading, TDataDescription*) override { Adc.push_back(heading); }
    void SelectFirstItems() override { Selected = true; }

    Texts Ram, Adc;
    std::vector<TDataDescription*> RamDescriptions;
    std::string Baud, Address, CplPause;
    bool Selected = false;
};

const char* const SampleFile =
    "% sample definitions\n"
    "#ECUaddress,0x10\n"
    ORLAVEX_SAMPLE_DEFINITIONS
    "adc3,8,3,\"Coolant sensor\",1,Coolant,2,\"#scaling,unsigned,1,x*0.75-48\",\"#prefixunit,degC\";\n"
    "ident,0,0,Identification,1,Part,1,0x6A;\n"
    "dtc12,7,12,\"Fault 12\",1,State,1,0x51;\n";

TSmallIntArray Data(std::initializer_list<int> bytes) {
    TSmallIntArray data;
    for (int b : bytes) data.push_back(static_cast<int16_t>(b));
    return data;
}

class DefinitionFile : public ::testing::Test {
protected:
    std::string Write(const std::string& content, const std::string& name = "test.def") {
        return Scratch.Write(name, content);
    }
    // Loads content; returns the error message, empty when the load went through.
    std::string Load(const std::string& content) {
        Path = Write(content);
        try {
            LoadDefinitionFile(Path, Memo, Tables, &Sink);
        } catch (const EOrlavexError& e) {
            return e.what();
        }
        return "";
    }
    Texts Headings(const std::vector<TDataDescription*>& slots, size_t from) {
        Texts headings;
        for (size_t i = from; i < slots.size(); ++i) headings.push_back(slots[i] ? slots[i]->EntryHeading() : "-");
        return headings;
    }

    TScratchFolder Scratch{"orlavex_defs"};
    const std::string Dir = Scratch.Path();
    std::string Path;
    TRecordingMemo Memo;
    TDefinitionTables Tables;
    TRecordingSink Sink;
};

TEST_F(DefinitionFile, LoadsTheSampleFile) {
    ASSERT_EQ(Load(SampleFile), "");
    const Texts expected = {"File read: " + Path,        "list: gears, id: 0000",  "list: gears, id: 0001",
                            "list: lamps, id: 0001",     "list: lamps, id: 0002",  "RAM_71 : Engine speed",
                            "RAM_71 : Gear",             "ADC_71 : Coolant sensor", "ID_71 : Identification",
                            "DTC5b_71 : Fault 12"};
    EXPECT_EQ(Memo.Lines(), expected);
    EXPECT_EQ(Sink.Ram, (Texts{"Engine speed", "Gear"}));
    EXPECT_EQ(Sink.Adc, (Texts{"Coolant sensor"}));
    EXPECT_TRUE(Sink.Selected);
    EXPECT_EQ(Sink.Baud, "4800");
    EXPECT_EQ(Sink.Address, "0x10");
    EXPECT_EQ(Sink.CplPause, "");

    ASSERT_EQ(Tables.IdDescriptions.size(), 17u);
    ASSERT_EQ(Tables.RamDescriptions.size(), 258u);
    ASSERT_EQ(Tables.DtcDescriptions.size(), 256u);
    ASSERT_EQ(Tables.AdcDescriptions.size(), 17u);
    EXPECT_EQ(Headings(Tables.RamDescriptions, 256), (Texts{"Engine speed", "Gear"}));
    EXPECT_EQ(Headings(Tables.AdcDescriptions, 16), (Texts{"Coolant sensor"}));
    EXPECT_EQ(Headings(Tables.IdDescriptions, 16), (Texts{"Identification"}));
    ASSERT_NE(Tables.DtcDescriptions[12], nullptr);
    EXPECT_EQ(Tables.DtcDescriptions[12]->EntryHeading(), "Fault 12");
    EXPECT_EQ(Tables.TextLists.Count(), 2u);

    TDataDescription* gear = Tables.RamDescriptions[257];
    EXPECT_EQ(Sink.RamDescriptions[1], gear);
    EXPECT_EQ(gear->EntryId(), 0x41);
    EXPECT_EQ(gear->TotalBytes(), 2);
    gear->Decode(Data({0x01, 0x03}), false);
    EXPECT_EQ(gear->RowNames(), (Texts{"Gear", "Lamps"}));
    EXPECT_EQ(gear->RowValues(), (Texts{"first gear", "lamp on, lamp blinking"}));

    TDataDescription* rpm = Tables.RamDescriptions[256];
    rpm->Decode(Data({0x64}), false);
    EXPECT_EQ(rpm->RowValues(), Texts{"4000"});
    EXPECT_EQ(rpm->RowUnits(), Texts{"rpm"});

    TDataDescription* coolant = Tables.AdcDescriptions[16];
    EXPECT_EQ(coolant->EntryId(), 3);
    coolant->Decode(Data({160}), false);
    EXPECT_EQ(coolant->RowValues(), Texts{"72"});
    EXPECT_EQ(coolant->RowUnits(), Texts{"degC"});
}

TEST_F(DefinitionFile, TheDefaultNameIsShownAsGiven) {
    Write(SampleFile, "orlavex.def");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(Dir.c_str()), 0);
    LoadDefinitionFile("orlavex.def", Memo, Tables, &Sink);
    EXPECT_EQ(Memo.Lines().at(0), "File read: orlavex.def");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(DefinitionFile, LoadingAgainReplacesEverything) {
    ASSERT_EQ(Load(SampleFile), "");
    ASSERT_EQ(Load(SampleFile), "");
    EXPECT_EQ(Sink.Ram, (Texts{"Engine speed", "Gear"}));
    EXPECT_EQ(Sink.Adc, (Texts{"Coolant sensor"}));
    EXPECT_EQ(Tables.RamDescriptions.size(), 258u);
    EXPECT_EQ(Tables.AdcDescriptions.size(), 17u);
    EXPECT_EQ(Tables.IdDescriptions.size(), 17u);
    EXPECT_EQ(Tables.TextLists.Count(), 2u);
    EXPECT_EQ(Tables.TextLists.Find("gears")->Entries.size(), 2u);
    // The descriptions of the first load are still alive for queued requests.
    EXPECT_EQ(Tables.Owned.size(), 10u);
}

TEST_F(DefinitionFile, LinesAndEntriesEdgeCases) {
    const struct {
        std::string content;
        Texts memo;  // after "File read"
    } cases[] = {
        // An entry over several lines, a line break inside an item.
        {"a,1,1,Hea\n  ding,1,R,1,0x01;", {"RAM_71 : Heading"}},
        // CR, LF and CR LF all end lines; blanks and control characters are trimmed.
        {"\t#list,l,1,a\r\n a,1,1,\r\rH,1,R,1,0x01; \x01\r", {"list: l, id: 0001", "RAM_71 : H"}},
        // "%" only starts a comment at the start of a line.
        {"% comment;\na,1,1,x%y,1,R,1,0x01;", {"RAM_71 : x%y"}},
        // A directive line inside an entry takes effect at once.
        {"a,1,1,H,\n#list,l,7\n1,R,1,0x01;", {"list: l, id: 0007", "RAM_71 : H"}},
        // Two semicolons: only the last one goes; the last item keeps one.
        {"a,1,1,H,1,R,1,\"#prefixunit,u\";;", {"RAM_71 : H"}},
        // Text without its final ";" at the end of the file is dropped (and reported).
        {"a,1,1,H,1,R,1,0x01;\nb,1,2,I,1,R,1,0x01", {"RAM_71 : H", "@2: entry \"I\": no \";\" ends the entry before the end of the file; entry skipped"}},
        // A ";" inside a line does not end the entry.
        {"a,1,1,\"H;x\",1,R,1,0x01;", {"RAM_71 : H;x"}},
        {"#list,gears,5", {"list: gears, id: 0005"}},
        {"#list,gears,-1,a", {"list: gears, id: FFFFFFFF"}},
        {"#list,gears,0x12345,a", {"list: gears, id: 12345"}},
        {"#LIST,gears,1,a\n#Baudrate,9600\n#include,other.def\n#whatever", {}},
        {"#cplpause,10", {}},  // a preset writes no memo line
        {"#actuator,3,\"Fuel pump\"\n#actuator,0x10", {"actuator: Fuel pump, id: 03", "actuator: actuator 16, id: 10"}},
        {"#ACTUATOR,1,x", {}},
        {"#list,Gears,1,a\n#list,gears,2,b", {"list: Gears, id: 0001", "list: Gears, id: 0002"}},
        {"a,7,5,First,1,R,1,0x01;\nb,7,5,Second,1,R,1,0x01;", {"DTC5b_71 : First", "DTC5b_71 : Second"}},
        {"\xEF\xBB\xBF% a byte order mark is just text\n",
         {"@1: entry \"order\": no \";\" ends the entry before the end of the file; entry skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Memo.Clear();
        ASSERT_EQ(Load(c.content), "");
        const Texts lines = Memo.Lines();
        Texts memo(lines.begin() + 1, lines.end());
        Texts expected = c.memo;
        for (std::string& line : expected)
            if (line[0] == '@') line = Path + ":" + line.substr(1);
        EXPECT_EQ(memo, expected);
    }
}

TEST_F(DefinitionFile, ListsAndSlotsInDetail) {
    ASSERT_EQ(Load("#list,gears,1,first gear\n"
                   "#list,q,2,\"a \"\"b\"\", c\"\n"
                   "#list,gears,5\n"
                   "#list,GEARS,1,again\n"
                   "a,7,5,First,1,R,1,0x01;\nb,7,5,Second,1,R,1,0x01;\n"
                   "c,7,0,Zero,1,R,1,0x01;\nd,7,255,Last,1,R,1,0x01;\n"),
              "");
    const TTextList* gears = Tables.TextLists.Find("Gears");
    ASSERT_NE(gears, nullptr);
    ASSERT_EQ(gears->Entries.size(), 3u);
    EXPECT_EQ(gears->Entries[0].Key, "1");
    EXPECT_EQ(gears->Entries[0].Texts, (Texts{"first", "gear"}));
    EXPECT_EQ(gears->Entries[1].Key, "5");
    EXPECT_EQ(gears->Entries[1].Texts, Texts{"no text"});
    EXPECT_EQ(gears->Entries[2].Texts, Texts{"again"});
    EXPECT_EQ(Tables.TextLists.Find("q")->Entries[0].Texts, Texts{"a \"b\", c"});
    EXPECT_EQ(Tables.DtcDescriptions[5]->EntryHeading(), "Second");
    EXPECT_EQ(Tables.DtcDescriptions[0]->EntryHeading(), "Zero");
    EXPECT_EQ(Tables.DtcDescriptions[255]->EntryHeading(), "Last");
    EXPECT_EQ(Tables.DtcDescriptions.size(), 256u);
}

// Actuator lines give the window's list its names and numbers; a new load starts it afresh.
TEST_F(DefinitionFile, ActuatorLinesAreKeptInFileOrder) {
    ASSERT_EQ(Load("#actuator,3,\"Fuel pump\"\n#actuator,1,Injector 1\n"), "");
    ASSERT_EQ(Tables.Actuators.size(), 2u);
    EXPECT_EQ(Tables.Actuators[0].Number, 3);
    EXPECT_EQ(Tables.Actuators[0].Name, "Fuel pump");
    EXPECT_EQ(Tables.Actuators[1].Number, 1);
    EXPECT_EQ(Tables.Actuators[1].Name, "Injector 1");
    ASSERT_EQ(Load("#list,gears,1,a\n"), "");
    EXPECT_TRUE(Tables.Actuators.empty());
}

// A bad entry or directive line says where it is and what it is called, is skipped,
// and every entry after it still loads.
TEST_F(DefinitionFile, AFaultSkipsItsEntryAndTheRestLoads) {
    const std::string before = "#list,gears,1,a\nr,1,0x40,Before,1,S,1,0x01;\na,8,2,Adc,1,S,1,0x01;\n";
    const std::string after = "\nr,1,0x41,After,1,S,1,0x01;\n#list,late,1,a\n";
    const struct {
        std::string fault;
        std::string message;  // behind "<file>:"; the fault starts on line 4
    } cases[] = {
        {"#baudrate", "4: #baudrate: List index out of bounds (1); line skipped"},
        {"#ECUaddress", "4: #ECUaddress: List index out of bounds (1); line skipped"},
        {"#cplpause", "4: #cplpause: List index out of bounds (1); line skipped"},
        {"#list", "4: #list: List index out of bounds (1); line skipped"},
        {"#list,other", "4: #list: List index out of bounds (2); line skipped"},
        {"#list,other,one", "4: #list: 'one' is not a valid integer value; line skipped"},
        {"#actuator", "4: #actuator: List index out of bounds (1); line skipped"},
        {"#actuator,300,x", "4: #actuator: actuator number 300 is outside 0 to 255; line skipped"},
        {"z,7,256,Slot,1,R,1,0x01;", "4: entry \"Slot\": fault-code slot 256 is outside 0 to 255; entry skipped"},
        {"z,7,-1,Slot,1,R,1,0x01;", "4: entry \"Slot\": fault-code slot -1 is outside 0 to 255; entry skipped"},
        {"z,1,0x4G,Bad,1,R,1,0x01;", "4: entry \"Bad\": '0x4G' is not a valid integer value; entry skipped"},
        {"z,1,1,Bad,\"#list,1\",1,R,1,0x01;", "4: entry \"Bad\": List index out of bounds (2); entry skipped"},
        {"z,1,1,Bad,\"#list,1,2\";", "4: entry \"Bad\": List index out of bounds (5); entry skipped"},
        {"z,1,1,Bad,,1,R,1,0x01;", "4: entry \"Bad\": Range check error; entry skipped"},
        {"z,1,1,Bad,1,R,1,\"#formula\";", "4: entry \"Bad\": List index out of bounds (1); entry skipped"},
        // A forgotten ";" joins two entries: both named, both lines given.
        {"g,1,0x42,Gear,1,\nR,1,0x33\ngear,1,0x43,Next,1,R,1,0x01;",
         "4-6: entry \"Gear\": '0x33gear' is not a valid integer value; entry skipped"},
        // Formulas are tried when the file loads.
        {"z,8,3,Temp,1,T,1,\"#scaling,unsigned,1,x*O.75\";",
         "4: entry \"Temp\": row \"T\": formula 'x*O.75': 'O.75' is not a valid floating point value; entry skipped"},
        {"z,8,3,Temp,1,T,1,\"#formula,x*0.75+(\";",
         "4: entry \"Temp\": row \"T\": formula 'x*0.75+(': 'x*0.75+(' is not a valid floating point value; entry skipped"},
        {"z,8,3,Temp,1,T,1,\"#formula,2*-x\";",
         "4: entry \"Temp\": row \"T\": formula '2*-x' has an empty operand; entry skipped"},
        {"z,8,3,Temp,1,T,1,\"#formula,pi*x\";",
         "4: entry \"Temp\": row \"T\": formula 'pi*x': 'pi' is not a valid floating point value; entry skipped"},
        // Faults that would show a wrong value, or none, from a file that looks loaded.
        {"z,1,1,Bad,1,S,5,0x01,0x90,0x00,0x00,0x28;",
         "4: entry \"Bad\": row \"S\": formula 0 needs 2 constants of two bytes, the scaling bytes hold 2 after it; "
         "entry skipped"},
        {"z,1,1,Bad,1,S,4,0x01,0x90,0x07,0x00;",
         "4: entry \"Bad\": row \"S\": formula 7 needs 1 constant of two bytes, the scaling bytes hold 1 after it; "
         "entry skipped"},
        {"z,1,1,Bad,1,S,2,0x01,0x90;",
         "4: entry \"Bad\": row \"S\": scaling byte 0x90 ends without its formula number; entry skipped"},
        {"z,1,1,Bad,1,S,2,0x01,0xA0;",
         "4: entry \"Bad\": row \"S\": scaling byte 0xA0 ends without its unit code; entry skipped"},
        {"z,1,1,Bad,1,S,2,0x01,\"#nrbytes,-5\";", "4: entry \"Bad\": row \"S\": byte count -5 is negative; entry skipped"},
        {"z,1,1,Bad,1,S,1,\"#scaling,unsigned,-1\";",
         "4: entry \"Bad\": row \"S\": byte count -1 is negative; entry skipped"},
        {"z,1,1,Bad,-1,S,1,0x01;", "4: entry \"Bad\": row count -1 is negative; entry skipped"},
        {"z,1,1,Bad,1,S,-1;", "4: entry \"Bad\": row \"S\": item count -1 is negative; entry skipped"},
        {"z,1,1,Bad,\"#list,-1,-1\",1,S,1,0x01;",
         "4: entry \"Bad\": \"#list,-1,-1\": header length -1 is negative; entry skipped"},
        {"z,1,1,Bad,\"#countlist,0,-2\",1,S,1,0x01;",
         "4: entry \"Bad\": \"#countlist,0,-2\": record length -2 is negative; entry skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Memo.Clear();
        Sink.Selected = false;
        Path = Write(before + c.fault + after);
        const TDefinitionLoadResult result = LoadDefinitionFile(Path, Memo, Tables, &Sink);
        ASSERT_EQ(result.Problems.size(), 1u);
        const std::string message = Path + ":" + c.message;
        EXPECT_EQ(result.Problems[0].Text(), message);
        EXPECT_EQ(Memo.Lines(), (Texts{"File read: " + Path, "list: gears, id: 0001", "RAM_71 : Before", "ADC_71 : Adc",
                                       message, "RAM_71 : After", "list: late, id: 0001"}));
        EXPECT_EQ(Headings(Tables.RamDescriptions, 256), (Texts{"Before", "After"}));
        EXPECT_EQ(Sink.Ram, (Texts{"Before", "After"}));
        EXPECT_EQ(Sink.Adc, Texts{"Adc"});
        EXPECT_TRUE(Sink.Selected);
        EXPECT_NE(Tables.TextLists.Find("late"), nullptr);
        // A skipped "#list" line leaves no list behind.
        EXPECT_EQ(Tables.TextLists.Find("other"), nullptr);
        for (TDataDescription* d : Tables.DtcDescriptions) EXPECT_EQ(d, nullptr);
    }
}

// Entries the file rules keep or list although they are faulty count as problems too,
// beside their usual memo line; a clean file has none.
TEST_F(DefinitionFile, KeptFaultyEntriesAreReported) {
    const struct {
        std::string content;
        Texts memo;  // after "File read"
        Texts problems;  // behind "<file>:"
    } cases[] = {
        {"a,1,2;", {"Not recognized : ERROR Description not valid"},
         {"1: entry \"a\": fewer than four items (name, kind, id, heading); entry not kept"}},
        {"a,3,2,Odd,1,R,1,0x01;", {"Not recognized : Odd"}, {"1: entry \"Odd\": kind 3 is not 0, 1, 7 or 8; entry not kept"}},
        {"a,1,2,H,2,R,1,0x01;", {"RAM_71 : ERROR H"},
         {"1: entry \"H\": its rows run short of items; entry kept with an error row"}},
        {"a,1,1,H,1,R,1,0x01;\n\nb,1,2,I,\n1,R,1,0x01",
         {"RAM_71 : H"},
         {"3-4: entry \"I\": no \";\" ends the entry before the end of the file; entry skipped"}},
        {SampleFile, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Memo.Clear();
        Path = Write(c.content);
        const TDefinitionLoadResult result = LoadDefinitionFile(Path, Memo, Tables, &Sink);
        Texts problems;
        for (const TDefinitionProblem& p : result.Problems) problems.push_back(p.Text());
        Texts expected;
        for (const std::string& p : c.problems) expected.push_back(Path + ":" + p);
        EXPECT_EQ(problems, expected);
        if (c.problems.empty()) continue;
        Texts memo = c.memo;
        memo.insert(memo.begin(), "File read: " + Path);
        memo.insert(memo.end(), expected.begin(), expected.end());
        EXPECT_EQ(Memo.Lines(), memo);
    }
}

TEST_F(DefinitionFile, AMissingFileEmptiesTheTablesFirst) {
    ASSERT_EQ(Load(SampleFile), "");
    Memo.Clear();
    const std::string missing = Dir + "/nothere.def";
    for (const std::string& name : {missing, Dir}) {
        SCOPED_TRACE(name);
        try {
            LoadDefinitionFile(name, Memo, Tables, &Sink);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
        }
        EXPECT_TRUE(Memo.Lines().empty());
        EXPECT_TRUE(Sink.Ram.empty());
        EXPECT_TRUE(Sink.Adc.empty());
        EXPECT_EQ(Tables.TextLists.Count(), 0u);
        EXPECT_EQ(Tables.RamDescriptions, std::vector<TDataDescription*>(256));
        EXPECT_EQ(Tables.DtcDescriptions, std::vector<TDataDescription*>(256));
        EXPECT_EQ(Tables.IdDescriptions, std::vector<TDataDescription*>(16));
        EXPECT_EQ(Tables.AdcDescriptions, std::vector<TDataDescription*>(16));
    }
}

TEST_F(DefinitionFile, TheShippedExampleLoadsCleanly) {
    const std::string path = std::string(ORLAVEX_SOURCE_DIR) + "/examples/orlavex.def";
    LoadDefinitionFile(path, Memo, Tables, &Sink);
    ASSERT_GT(Memo.Lines().size(), 10u);
    for (const std::string& line : Memo.Lines()) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        EXPECT_EQ(line.find("Not recognized"), std::string::npos) << line;
    }
    EXPECT_TRUE(Sink.Selected);
    // The entries a new user first meets keep their places.
    const struct {
        const char* heading;
        int kind, id;
    } fixed[] = {{"Engine speed", 1, 0x40}, {"Gear", 1, 0x41},         {"Coolant sensor", 8, 3},
                 {"Identification", 0, 0},  {"Fault 12", 7, 12},        {"Battery voltage", 8, 0},
                 {"Throttle angle", 1, 0x43}, {"Lambda", 1, 0x48},        {"Intake air temperature", 1, 0x44},
                 {"Injection time", 1, 0x45}, {"Ignition advance", 1, 0x47}};
    for (const auto& f : fixed) {
        SCOPED_TRACE(f.heading);
        bool found = false;
        for (const auto& d : Tables.Owned) {
            if (d->EntryHeading() != f.heading) continue;
            found = true;
            EXPECT_EQ(d->EntryKind(), f.kind);
            EXPECT_EQ(d->EntryId(), f.id);
        }
        EXPECT_TRUE(found);
    }
    std::set<int> listModes;
    for (const auto& d : Tables.Owned) {
        SCOPED_TRACE(d->EntryHeading());
        if (d->EntryKind() == 1) {
            EXPECT_LT(d->EntryId() + d->TotalBytes(), 0x101);
        }
        if (d->EntryKind() == 8) {
            EXPECT_TRUE(d->EntryId() >= 0 && d->EntryId() <= 15);
        }
        if (d->RecordLength() > 0) listModes.insert(d->RecordLength());
        // Every entry decodes its own size of data without an error.
        TSmallIntArray data(static_cast<size_t>(d->TotalBytes()), 0x41);
        EXPECT_NO_THROW(d->Decode(data, false));
        for (const std::string& v : d->RowValues()) EXPECT_EQ(v.find("Definition not correct"), std::string::npos);
    }
    EXPECT_FALSE(listModes.empty());

    // No two RAM entries read the same cell.
    std::vector<int> owner(0x100, -1);
    for (size_t i = 0; i < Tables.Owned.size(); ++i) {
        const TDataDescription& d = *Tables.Owned[i];
        if (d.EntryKind() != 1) continue;
        for (int a = d.EntryId(); a < d.EntryId() + d.TotalBytes() && a < 0x100; ++a) {
            EXPECT_EQ(owner[static_cast<size_t>(a)], -1) << d.EntryHeading() << " at " << a;
            owner[static_cast<size_t>(a)] = static_cast<int>(i);
        }
    }
}

// Random files made of the file's own vocabulary: a load either goes through or
// reports an error, and decoding whatever was loaded never crashes.
TEST_F(DefinitionFile, RandomFilesNeverCrash) {
    const Texts tokens = {"#list",  "#baudrate", "#ECUaddress", "#scaling", "#formula", "#nrbytes", "#datatype",
                          "#prefixunit", "#countlist", ",",  ",",      ",",        ";",         "\n",
                          "\"",     "\"\"",      "0",           "1",       "7",        "8",         "-1",
                          "0x90",   "0xA0",      "0xFF",        "0x6F",    "0xB2",     "0x45",      "300",
                          "x",      "(",         ")",           "*",       "/",        "^",         "-",
                          "unsigned", "ascii_inv", "list",      "bitmask", "gears",    "%",         " ",
                          "\r",     "2147483647", "99999999999", "\t",     "PI",       "0x21",      "0x9F"};
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string content;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) content += tokens[random() % tokens.size()];
        Memo.Clear();
        Load(content);
        for (const auto& d : Tables.Owned) {
            TSmallIntArray data;
            const int n = static_cast<int>(random() % 40);
            for (int i = 0; i < n; ++i) data.push_back(static_cast<int16_t>(random() % 256));
            try {
                d->Decode(data, random() % 2 == 0);
            } catch (const EOrlavexError&) {
            }
        }
    }
    SUCCEED();
}

}  // namespace

TEST_F(DefinitionFile, TheComplementPausePresetReachesTheFrontEnd) {
    ASSERT_EQ(Load("#cplpause,auto\n#cplpause, 12\n"), "");
    EXPECT_EQ(Sink.CplPause, "12");  // the later preset wins; not checked here, as the baud rate
}
