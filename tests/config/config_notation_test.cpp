// The stored text of the settings record: the writer's exact bytes, what the reader takes beyond
// them, and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pipeline/config.hpp"

namespace veltra {
namespace {

using namespace std::string_literals;

// Fixed ids, so the writer's output can be compared byte for byte.
const std::string kId1 = "0f8e5b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
const std::string kId2 = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// Every search gets kId1; the pattern must compile and the id must parse, since both results are
// dereferenced. The default rgb colour is written with alpha 255, as FullRecordIsWrittenExactly
// shows.
SavedSearch search(std::string name, std::string pattern, Color32 color = Color32::rgb(1, 2, 3),
                   char32_t icon = U'x', bool def = false) {
    SavedSearch s;
    s.id = *Uuid::parse(kId1);
    s.name = std::move(name);
    s.query = *Regex::compile(pattern);
    s.color = color;
    s.icon = icon;
    s.default_ = def;
    return s;
}

// A minimal valid record: one saved search, light theme. Tests splice their variations into it.
std::string record(
    const std::string& saved = "[(id:\"" + kId1 +
                               "\",name:\"n\",query:\"q\",color:((1,2,3,4)),icon:'x',default:true)]",
    const std::string& rest = "theme:Light") {
    // With the defaults the record has no version, one search with default:true, and theme Light;
    // saved is spliced in whole and rest follows after a comma.
    return "(saved_searches:" + saved + "," + rest + ")";
}

// On failure the check prints the text and the reader's message, then hands back an empty
// AppConfig so the caller's checks fail rather than touch an empty result.
AppConfig read_ok(const std::string& text) {
    auto c = read_config(text);
    EXPECT_TRUE(c.has_value()) << text << "\n" << (c ? "" : c.error().message);
    return c ? std::move(*c) : AppConfig{};
}

TEST(ConfigWriter, FreshRecordIsWrittenExactly) {
    // The ids are replaced with known ones so the whole text can be spelled out.
    AppConfig c = AppConfig::fresh();
    c.saved_searches[0].id = *Uuid::parse(kId1);
    c.saved_searches[1].id = *Uuid::parse(kId2);
    // Fields come in a fixed order with every empty optional written as None, the regex's
    // backslashes are doubled inside the quoted text, and the icon U+23FA appears unescaped.
    EXPECT_EQ(write_config(c), "(version:Some(1),saved_searches:[(id:\"" + kId1 +
                                   "\",name:\"Errors\",query:\".*\\\\s((?i)error|fatal|failed(?-i))\\\\s.*\","
                                   "color:((233,64,64,255)),icon:'\u23FA',default:true),(id:\"" +
                                   kId2 +
                                   "\",name:\"Warnings\",query:\".*\\\\s((?i)warn(?-i))\\\\s.*\","
                                   "color:((255,136,68,255)),icon:'\u23FA',default:false)],context:None,"
                                   "suppress_version_check:None,theme:Light,custom_column_config:None)");
}

// Neither a column's id nor its sample appears in the text, so the new_v4 ids leave it exact; the
// rgb colour gains alpha 255, the negative version is written as is, and the set is written as a
// sorted list.
TEST(ConfigWriter, FullRecordIsWrittenExactly) {
    AppConfig c;
    c.version = -7;
    c.saved_searches.push_back(search("a", "b"));
    c.context = "kind-dev";
    c.suppress_version_check = std::set<std::string>{"1.2.0", "1.3.0"};
    c.theme = VeltraTheme::Dark;
    // The sample is given only to show that it is left out of the text.
    CustomColumnData pod{Uuid::new_v4(), LogColumn::custom("Pod"), false, false,
                         "Pod",          "sample is never stored"};
    CustomColumnData line{Uuid::new_v4(), LogColumn::line(), true, true, "Line", ""};
    // The column set's name and regex are written as texts, and each column's kind as
    // Custom("Pod") or a bare Line.
    c.custom_column_config =
        std::map<std::string, CustomColumnConfig>{{"k", {"set", "^(?<x>.*)$", {pod, line}}}};
    EXPECT_EQ(write_config(c),
              "(version:Some(-7),saved_searches:[(id:\"" + kId1 +
                  "\",name:\"a\",query:\"b\",color:((1,2,3,255)),icon:'x',default:false)],"
                  "context:Some(\"kind-dev\"),suppress_version_check:Some([\"1.2.0\",\"1.3.0\"]),theme:Dark,"
                  "custom_column_config:Some({\"k\":(name:\"set\",regex:\"^(?<x>.*)$\",column_data:["
                  "(ty:Custom(\"Pod\"),visible:false,is_default:false,name:\"Pod\"),"
                  "(ty:Line,visible:true,is_default:true,name:\"Line\")])}))");
}

TEST(ConfigWriter, EscapesTextsCharacterByCharacter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain é ü 日本 😀 space", "plain é ü 日本 😀 space"},
        {std::string("nul\0", 4), "nul\\0"},
        {"tab\t lf\n cr\r", "tab\\t lf\\n cr\\r"},
        {"dq\" sq' bs\\", "dq\\\" sq\\' bs\\\\"},
        {"\x7f", "\\u{7f}"},          // Cc
        {"e\u0301", "e\\u{301}"},     // Grapheme_Extend
        {"zw\u200b", "zw\\u{200b}"},  // Cf
        {"nb\u00a0", "nb\\u{a0}"},    // Zs other than the space
        {"ls\u2028ps\u2029", "ls\\u{2028}ps\\u{2029}"},
        {"pu\ue000", "pu\\u{e000}"},  // Co
        {"un\u0378", "un\\u{378}"},   // Cn
        {"\xff", "\\u{fffd}"},        // invalid UTF-8 is written as U+FFFD, which is printable
    };
    for (const auto& [in, out] : cases) {
        AppConfig c;
        c.saved_searches.push_back(search("n", "q"));
        c.context = in;
        const auto text = write_config(c);
        // 14 is the length of context:Some(", so the substring runs from the first character of
        // the text up to its closing quote.
        const auto from = text.find("context:Some(\"");
        ASSERT_NE(from, std::string::npos);
        const auto to = text.find("\"),suppress_version_check");
        // For the invalid byte the expectation is the UTF-8 encoding of U+FFFD itself, since
        // U+FFFD is printable and written raw.
        EXPECT_EQ(text.substr(from + 14, to - from - 14), out == "\\u{fffd}" ? "\xef\xbf\xbd" : out) << out;
    }
}

// Unlike texts, an icon escapes only the single quote and the backslash; a newline or a double
// quote is written raw between the single quotes.
TEST(ConfigWriter, WritesIconsWithOnlyQuoteAndBackslashEscaped) {
    struct Case {
        char32_t icon;
        std::string out;
    } cases[] = {
        {U'\'', "'\\''"}, {U'\\', "'\\\\'"}, {U'\u23FA', "'\u23FA'"}, {U'\n', "'\n'"}, {U'"', "'\"'"}};
    for (const auto& [icon, out] : cases) {
        AppConfig c;
        c.saved_searches.push_back(search("n", "q", Color32::rgb(1, 2, 3), icon));
        EXPECT_NE(write_config(c).find("icon:" + out + ",default"), std::string::npos) << out;
    }
}

// An empty set or map is written as Some with empty brackets, not None, and reads back present and
// empty.
TEST(ConfigWriter, EmptySetAndMapArePresentAndEmpty) {
    AppConfig c;
    c.saved_searches.push_back(search("n", "q"));
    c.suppress_version_check.emplace();
    c.custom_column_config.emplace();
    const auto text = write_config(c);
    EXPECT_NE(text.find("suppress_version_check:Some([])"), std::string::npos);
    EXPECT_NE(text.find("custom_column_config:Some({})"), std::string::npos);
    auto back = read_ok(text);
    ASSERT_TRUE(back.suppress_version_check && back.custom_column_config);
    EXPECT_TRUE(back.suppress_version_check->empty());
    EXPECT_TRUE(back.custom_column_config->empty());
}

// Keys are compared as bytes: B (0x42) comes before a (0x61), a before aa as its prefix, and é
// last since its first UTF-8 byte is above 0x7f.
TEST(ConfigWriter, CustomColumnSetsInAscendingByteOrder) {
    AppConfig c;
    c.saved_searches.push_back(search("n", "q"));
    c.custom_column_config.emplace();
    // Each set gets its key as name, an empty regex and no columns; only the key order matters
    // here.
    for (std::string k : {"é", "b", "a", "B", "aa"}) (*c.custom_column_config)[k] = {k, "", {}};
    const auto text = write_config(c);
    std::size_t last = 0;
    for (std::string k : {"\"B\":", "\"a\":", "\"aa\":", "\"b\":", "\"é\":"}) {
        const auto at = text.find(k);
        ASSERT_NE(at, std::string::npos) << k;
        // Each key must come after the previous one; starting last at 0 also requires the first
        // key not to open the text.
        EXPECT_GT(at, last) << k;
        last = at;
    }
}

TEST(ConfigRoundTrip, TextsAndIconsSurviveUnchanged) {
    // The s suffix keeps the embedded nul; a plain literal would end the string there.
    const std::string hard = "quote\" back\\slash\ttab\nline 'single' nul\0 é 日本 \u0301\u200b\u00a0 😀"s;
    // The whole record is rebuilt for each icon, so hard texts and hard icons are tried together.
    for (char32_t icon : {U'\'', U'\\', U'\u23FA', U'\n', U'é', U'"', U'😀'}) {
        AppConfig c;
        c.version = 1;
        // The pattern holds backslashes and both quotes, and the colour has alpha 0.
        c.saved_searches.push_back(search(hard, R"(a\\b"c'\d+\s)", Color32::rgba(0, 255, 7, 0), icon, true));
        c.context = hard;
        c.suppress_version_check = std::set<std::string>{hard, "1.0"};
        c.theme = VeltraTheme::Dark;
        CustomColumnData d{*Uuid::parse(kId2), LogColumn::custom(hard), true, true, hard, ""};
        c.custom_column_config = std::map<std::string, CustomColumnConfig>{{hard, {hard, hard, {d}}}};

        const auto text = write_config(c);
        // Every newline in a text is escaped, so the only raw newline allowed is a newline icon,
        // right after the 6 characters of icon:'.
        EXPECT_EQ(text.find('\n'), icon == U'\n' ? text.find("icon:'") + 6 : std::string::npos);
        auto back = read_ok(text);
        ASSERT_EQ(back.saved_searches.size(), 1u);
        const auto& s = back.saved_searches[0];
        EXPECT_EQ(s.name, hard);
        EXPECT_EQ(s.query.pattern(), R"(a\\b"c'\d+\s)");
        EXPECT_EQ(s.icon, icon);
        EXPECT_EQ(s.color, Color32::rgba(0, 255, 7, 0));
        EXPECT_TRUE(s.default_);
        // editing is not among the written fields and reads back false.
        EXPECT_FALSE(s.editing);
        EXPECT_EQ(back.context, hard);
        EXPECT_EQ(back.suppress_version_check, c.suppress_version_check);
        EXPECT_EQ(back.theme, VeltraTheme::Dark);
        // The map key itself is a hard text, so at() also checks that key escapes round-trip.
        const auto& set = back.custom_column_config->at(hard);
        EXPECT_EQ(set.name, hard);
        EXPECT_EQ(set.regex, hard);
        ASSERT_EQ(set.column_data.size(), 1u);
        // A Custom column's payload text survives as well as its display name.
        EXPECT_EQ(set.column_data[0].ty, LogColumn::custom(hard));
        EXPECT_EQ(set.column_data[0].name, hard);
        EXPECT_EQ(write_config(back).size(), text.size());
    }
}

// Reading the fresh text and writing it again gives the same bytes, ids included.
TEST(ConfigReader, FreshRecordReadsBackAsWritten) {
    const AppConfig c = AppConfig::fresh();
    const auto text = write_config(c);
    auto back = read_ok(text);
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.saved_searches[0].id, c.saved_searches[0].id);
    EXPECT_FALSE(back.context || back.suppress_version_check || back.custom_column_config);
    // Byte equality means the reader lost nothing that the writer writes.
    EXPECT_EQ(write_config(back), text);
}

// The reader accepts more than the writer produces; each case shows one addition and a check that
// the value came through.
TEST(ConfigReader, TakesTheListedAdditions) {
    const std::string ss =
        "(id:\"" + kId1 + "\",name:\"n\",query:\"q\",color:((1,2,3,4)),icon:'x',default:true)";
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const AppConfig&)> check;
    } cases[] = {
        {"white space between tokens",
         " \n AppConfig ( version : Some ( 1 ) ,\r\n\t saved_searches : [ SavedSearch ( id : \"" + kId1 +
             "\" , name : \"n\" , query : \"q\" , color : ( ( 1 , 2 , 3 , 4 ) ) , icon : 'x' , default : "
             "true ) ] , theme : Dark , custom_column_config : Some ( { \"k\" : ( name : \"s\" , regex : "
             "\"r\" , "
             "column_data : [ ( ty : Custom ( \"Pod\" ) , visible : true , is_default : false , name : \"P\" "
             ") ] ) "
             "} ) ) \n\t ",
         [](const AppConfig& c) {
             // Spaces, tabs, CR and LF may stand between any two tokens and around the whole
             // record.
             EXPECT_EQ(c.theme, VeltraTheme::Dark);
             EXPECT_EQ(c.custom_column_config->at("k").column_data.at(0).ty, LogColumn::custom("Pod"));
         }},
        {"trailing commas",
         "(version:Some(1,),saved_searches:[(id:\"" + kId1 +
             "\",name:\"n\",query:\"q\",color:((1,2,3,4,),),icon:'x',default:true,),],"
             "suppress_version_check:Some([\"a\",],),theme:Light,custom_column_config:Some({\"k\":(name:"
             "\"s\","
             "regex:\"r\",column_data:[(ty:Custom(\"P\",),visible:true,is_default:false,name:\"P\",),],),},),"
             ")",
         [](const AppConfig& c) {
             // A comma may follow the last item of any tuple, list, map or Some, including the
             // colour's inner tuple.
             EXPECT_EQ(c.version, 1);
             EXPECT_EQ(c.saved_searches.at(0).color, Color32::rgba(1, 2, 3, 4));
             EXPECT_EQ(c.suppress_version_check->size(), 1u);
         }},
        {"type names",
         "AppConfig(saved_searches:[SavedSearch(id:\"" + kId1 +
             "\",name:\"n\",query:\"q\",color:((1,2,3,4)),icon:'x',default:true)],theme:Light,"
             "custom_column_config:Some({\"k\":CustomColumnConfig(name:\"s\",regex:\"r\",column_data:["
             "CustomColumnData(ty:Line,visible:true,is_default:false,name:\"L\")])}))",
         [](const AppConfig& c) {
             // Type names matching the structure, such as AppConfig or CustomColumnData, may
             // precede the opening parenthesis.
             EXPECT_EQ(c.custom_column_config->at("k").column_data.at(0).ty, LogColumn::line());
         }},
        {"integer forms",
         "(version:Some(+0x7fff_ffff),saved_searches:[(id:\"" + kId1 +
             "\",name:\"n\",query:\"q\",color:((0xE9,0o100,0b0100_0000,2_5_5)),icon:'x',default:true)],theme:"
             "Light)",
         [](const AppConfig& c) {
             // 0x7fff_ffff with a plus sign is 2147483647; the colour reads 0xE9 = 233, 0o100 =
             // 64, 0b0100_0000 = 64 and 2_5_5 = 255, with underscores ignored.
             EXPECT_EQ(c.version, 0x7fffffff);
             EXPECT_EQ(c.saved_searches.at(0).color, Color32::rgba(233, 64, 64, 255));
         }},
        {"negative version", record("[" + ss + "]", "theme:Light,version:Some(-2147483648)"),
         [](const AppConfig& c) { EXPECT_EQ(c.version, INT32_MIN); }},
        {"fields in any order",
         "(theme:Dark,custom_column_config:None,saved_searches:[(default:false,icon:'y',color:((9,8,7,6)),"
         "query:\"z\",name:\"m\",id:\"" +
             kId2 + "\")],context:Some(\"c\"),version:None)",
         [](const AppConfig& c) {
             // Fields may come in any order, and version:None gives an empty version.
             EXPECT_EQ(c.context, "c");
             EXPECT_EQ(c.saved_searches.at(0).name, "m");
             EXPECT_EQ(c.saved_searches.at(0).icon, U'y');
             EXPECT_FALSE(c.version);
         }},
        {"unknown keys with well-formed values",
         record("[(id:\"" + kId1 +
                    "\",extra:Foo(1,\"x\"),name:\"n\",query:\"q\",color:((1,2,3,4)),icon:'x',default:true)]",
                "zzz:Some((a:[1,-2.5e3,+.5],b:{\"x\":'c',3:None},c:(),d:Unit,e:true,f:0x_1f)),"
                "theme:Light,yyy:[[[[]]]],www:Bar(x:1,y:Baz)"),
         [](const AppConfig& c) { EXPECT_EQ(c.saved_searches.size(), 1u); }},
        {"absent optional fields", record(),
         [](const AppConfig& c) {
             // With every optional field left out, all four optionals come back empty.
             EXPECT_FALSE(c.version || c.context || c.suppress_version_check || c.custom_column_config);
         }},
        {"escapes",
         record("[" + ss + "]", "theme:Light,context:Some(\"\\0\\t\\n\\r\\\"\\'\\\\\\u{1F600}\\u{e9}\")"),
         [](const AppConfig& c) { EXPECT_EQ(*c.context, "\0\t\n\r\"'\\😀é"s); }},
        {"repeated map key: the later entry wins; repeated set text collapses",
         record("[" + ss + "]",
                "theme:Light,suppress_version_check:Some([\"1\",\"1\",\"0\"]),custom_column_config:Some({"
                "\"k\":(name:\"first\",regex:\"\",column_data:[]),\"k\":(name:\"second\",regex:\"\",column_"
                "data:[])})"),
         [](const AppConfig& c) {
             // A repeated map key keeps the later entry, while repeated set texts collapse into
             // one sorted set.
             EXPECT_EQ(c.custom_column_config->size(), 1u);
             EXPECT_EQ(c.custom_column_config->at("k").name, "second");
             EXPECT_EQ(*c.suppress_version_check, (std::set<std::string>{"0", "1"}));
         }},
        {"an icon given by escape",
         record("[" + ss.substr(0, ss.find("icon:")) + "icon:'\\u{23fa}',default:true)]"),
         [](const AppConfig& c) { EXPECT_EQ(c.saved_searches.at(0).icon, U'\u23FA'); }},
        {"uppercase UUID",
         record("[" + ss.substr(0, 4) + "\"0F8E5B4A-1C2D-4E3F-8A9B-0C1D2E3F4A5B\"" + ss.substr(42) + "]"),
         [](const AppConfig& c) { EXPECT_EQ(c.saved_searches.at(0).id.to_string(), kId1); }},
    };
    for (const auto& [what, text, check] : cases) {
        SCOPED_TRACE(what);
        // SCOPED_TRACE names the case in any failure from its check.
        check(read_ok(text));
    }
}

// A stored column id is kept; without one, each read makes a new non-nil id, so two reads of the
// same text differ. The sample comes back empty.
TEST(ConfigReader, ColumnIdIsKeptWhenStoredAndNewOtherwise) {
    const auto text = [](const std::string& id) {
        return record(
            "[]", "theme:Light,custom_column_config:Some({\"k\":(name:\"s\",regex:\"r\",column_data:[(" + id +
                      "ty:Timestamp,visible:false,is_default:false,name:\"T\")])})");
    };
    auto with_id = read_ok(text("id:\"" + kId2 + "\","));
    EXPECT_EQ(with_id.custom_column_config->at("k").column_data.at(0).id.to_string(), kId2);
    auto a = read_ok(text(""));
    auto b = read_ok(text(""));
    const auto& ida = a.custom_column_config->at("k").column_data.at(0).id;
    EXPECT_FALSE(ida.is_nil());
    EXPECT_NE(ida, b.custom_column_config->at("k").column_data.at(0).id);
    EXPECT_TRUE(a.custom_column_config->at("k").column_data.at(0).sample.empty());
}

// Each case breaks one rule: repeated keys even when unknown, required fields, exact case of enum
// names, a colour of exactly four bytes 0 to 255 in double parentheses, a Some-wrapped 32-bit
// integer version, well-formed escapes and UTF-8, single-character icons, nothing after the
// record, and bounded nesting.
TEST(ConfigReader, RefusesEveryListedFault) {
    const std::string ss =
        "(id:\"" + kId1 + "\",name:\"n\",query:\"q\",color:((1,2,3,4)),icon:'x',default:true)";
    // Replaces the first occurrence of from in the search; from must occur, or find returns npos
    // and replace throws.
    const auto with_search = [&](const std::string& from, const std::string& to) {
        std::string s = ss;
        s.replace(s.find(from), from.size(), to);
        return record("[" + s + "]");
    };
    // Wraps one column in an otherwise valid column set.
    const auto with_column = [&](const std::string& column) {
        return record("[]",
                      "theme:Light,custom_column_config:Some({\"k\":(name:\"s\",regex:\"r\",column_data:[" +
                          column + "])})");
    };
    // The last two cases check nesting: 100000 unclosed brackets must end in an error rather than
    // a crash, and 500 balanced levels are already too deep.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"theme twice", record("[]", "theme:Light,theme:Dark")},
        {"an unknown key twice", record("[]", "theme:Light,x:1,x:1")},
        {"a saved search field twice", with_search("default:true", "default:true,name:\"m\"")},
        {"theme missing", "(saved_searches:[])"},
        {"saved_searches missing", "(theme:Light)"},
        {"saved search id missing", with_search("id:\"" + kId1 + "\",", "")},
        {"saved search default missing", with_search(",default:true", "")},
        {"column ty missing", with_column("(visible:false,is_default:false,name:\"n\")")},
        {"column set regex missing",
         record("[]", "theme:Light,custom_column_config:Some({\"k\":(name:\"s\",column_data:[])})")},
        {"theme in lower case", record("[]", "theme:light")},
        {"unknown theme", record("[]", "theme:Blue")},
        {"column kind in lower case", with_column("(ty:line,visible:false,is_default:false,name:\"n\")")},
        {"unknown column kind", with_column("(ty:Pod,visible:false,is_default:false,name:\"n\")")},
        {"Custom without payload", with_column("(ty:Custom,visible:false,is_default:false,name:\"n\")")},
        {"payload on a plain kind",
         with_column("(ty:Line(\"x\"),visible:false,is_default:false,name:\"n\")")},
        {"colour byte above 255", with_search("((1,2,3,4))", "((1,2,3,256))")},
        {"colour byte below 0", with_search("((1,2,3,4))", "((1,-1,3,4))")},
        {"colour with three bytes", with_search("((1,2,3,4))", "((1,2,3))")},
        {"colour without the wrapper", with_search("((1,2,3,4))", "(1,2,3,4)")},
        {"colour with a type name", with_search("((1,2,3,4))", "Color32((1,2,3,4))")},
        {"version beyond 32 bits", record("[]", "theme:Light,version:Some(2147483648)")},
        {"version below 32 bits", record("[]", "theme:Light,version:Some(-2147483649)")},
        {"version far beyond 64 bits", record("[]", "theme:Light,version:Some(0xffffffffffffffffffff)")},
        {"version without Some", record("[]", "theme:Light,version:1")},
        {"version as a float", record("[]", "theme:Light,version:Some(1.0)")},
        {"a query that does not compile", with_search("query:\"q\"", "query:\"(\"")},
        {"text after the record", record() + "x"},
        {"a second record", record() + record()},
        {"another type name", "Config" + record()},
        {"another nested type name", with_search(ss, "Search" + ss)},
        {"unterminated text", with_search("name:\"n\"", "name:\"n")},
        {"unknown escape", with_search("name:\"n\"", "name:\"\\q\"")},
        {"escaped surrogate", with_search("name:\"n\"", "name:\"\\u{d800}\"")},
        {"escape beyond U+10FFFF", with_search("name:\"n\"", "name:\"\\u{110000}\"")},
        {"empty \\u{}", with_search("name:\"n\"", "name:\"\\u{}\"")},
        {"empty icon", with_search("icon:'x'", "icon:''")},
        {"two-character icon", with_search("icon:'x'", "icon:'xy'")},
        {"icon as text", with_search("icon:'x'", "icon:\"x\"")},
        {"invalid UUID", with_search(kId1, "not-a-uuid")},
        {"bool as integer", with_search("default:true", "default:1")},
        {"bool in upper case", with_search("default:true", "default:True")},
        {"not UTF-8", record("[]", "theme:Light,context:Some(\"\xc3\x28\")")},
        {"empty text", ""},
        {"only white space", " \n"},
        {"a lone comma", "(,)"},
        {"two commas", record("[]", "theme:Light,,context:None")},
        {"a comma before the first element", record("[,]")},
        {"unclosed record", "(saved_searches:[],theme:Light"},
        {"unknown key with a malformed value", record("[]", "theme:Light,x:[1,")},
        {"unknown key with a bare symbol", record("[]", "theme:Light,x:@")},
        {"unknown key without value", record("[]", "theme:Light,x:")},
        {"key without colon", record("[]", "theme Light")},
        {"nesting without end", record("[]", "theme:Light,x:" + std::string(100000, '['))},
        {"nesting too deep", record("[]", "theme:Light,x:" + std::string(500, '[') + std::string(500, ']'))},
    };
    // Every input must fail with a non-empty message; setting SHOW_ERRORS prints each message for
    // inspection.
    for (const auto& [what, text] : cases) {
        auto r = read_config(text);
        // Only the first 200 characters are printed, since the deep nesting cases run to
        // thousands.
        EXPECT_FALSE(r.has_value()) << what << ": " << text.substr(0, 200);
        if (!r) {
            EXPECT_FALSE(r.error().message.empty()) << what;
            if (getenv("SHOW_ERRORS")) printf("%-40s %s\n", what, r.error().message.c_str());
        }
    }
}

TEST(ConfigReader, ErrorTellsWhere) {
    // The fault sits on the second line: after the newline, a space and theme: put light at column
    // 8, counting from 1.
    auto r = read_config("(saved_searches:[],\n theme:light)");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("line 2, column 8"), std::string::npos) << r.error().message;
    // The message also quotes the offending value.
    EXPECT_NE(r.error().message.find("light"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace veltra
