/*
 * Tests decode_manifest, which turns a release manifest's JSON text into a Manifest holding a
 * version and a map from platform key to a PlatformFile of url and signature. The object form and
 * the positional form must decode to the same value. The positional form is an array of the
 * version and the platform map. Within either form, an entry may be an object or a [url,
 * signature] pair. The parametrised Accepted and Rejected suites set out the decoder's rules:
 * strict JSON grammar, the UTF-8 checks on kept strings and keys, which keys may repeat, and a
 * 127-level nesting limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/manifest.h"

namespace vorly_installer {
namespace {

// A well-formed manifest with `extra` spliced in as more top-level members.
std::string manifest_with(const std::string& extra) {
  // Leaves the top-level object open so that extra, which must start with a comma, becomes more
  // members before the final brace. For example, manifest_with(",\"a\":1") ends with
  // "c2ln"}},"a":1}.
  return R"({"version":"1.4.2","platforms":{"darwin-x86_64":{"url":"https://d.example/a.tar.gz","signature":"c2ln"}})" +
         extra + "}";
}

// A well-formed manifest whose one entry is `entry`.
std::string manifest_with_entry(const std::string& entry) {
  // The entry becomes the value of darwin-x86_64, and the two closing braces end the platforms map
  // and then the top-level object.
  return R"({"version":"1.4.2","platforms":{"darwin-x86_64":)" + entry + "}}";
}

// `levels` arrays nested in each other: [[...]].
std::string nested_arrays(int levels) {
  // Each bracket pair is one level, so nested_arrays(2) is [[]] and has depth 2.
  return std::string(levels, '[') + std::string(levels, ']');
}

// `levels` objects nested in each other: {"a":{"a":...{}}}.
std::string nested_objects(int levels) {
  // For levels of 1 or more, the loop opens levels - 1 wrappers, then {} is the innermost object,
  // so nested_objects(3) is {"a":{"a":{}}} and has depth 3.
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  text += std::string(levels - 1, '}');
  return text;
}

// The one value that both the object form and the positional form of the same release must decode
// to.
const Manifest EXPECTED{"1.4.2", {{"darwin-x86_64", {"https://d.example/a.tar.gz", "c2ln"}}}};

TEST(DecodeManifest, ReadsTheObjectForm) {
  auto manifest = decode_manifest(manifest_with(""));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, EXPECTED);
}

// The top level is an array of exactly the version and the platform map, and the entry is a
// two-string array of url, then signature.
TEST(DecodeManifest, ReadsThePositionalForms) {
  auto manifest =
      decode_manifest(R"(["1.4.2",{"darwin-x86_64":["https://d.example/a.tar.gz","c2ln"]}])");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, EXPECTED);
}

// darwin-x86_64 appears twice, so the map keeps two entries and the later object wins even though
// its keys come in the other order. One manifest may mix both entry forms. platforms may precede
// version, and an empty version string is allowed.
TEST(DecodeManifest, KeepsEveryEntryAndTheLaterOfTwoWithOneKey) {
  auto manifest = decode_manifest(R"({"platforms":{
      "darwin-x86_64":{"url":"first","signature":"s1"},
      "linux-x86_64":["u2","s2"],
      "darwin-x86_64":{"signature":"s3","url":"second"}},
    "version":""})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "");
  EXPECT_EQ(manifest->platforms.size(), 2u);
  EXPECT_EQ(manifest->platforms.at("darwin-x86_64"), (PlatformFile{"second", "s3"}));
  EXPECT_EQ(manifest->platforms.at("linux-x86_64"), (PlatformFile{"u2", "s2"}));
}

TEST(DecodeManifest, ResolvesEscapesInKeysAndValues) {
  auto manifest = decode_manifest(
      R"({"ver\u0073ion":"1\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","platforms":{"d\u0061rwin":{"\u0075rl":"\u0000","signature":"caf\u00C9"}}})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "1\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
  // std::string(1, '\0') is needed because a "" literal would be empty and could not stand for the
  // decoded NUL.
  EXPECT_EQ(manifest->platforms.at("darwin"), (PlatformFile{std::string(1, '\0'), "caf\xC3\x89"}));
}

// Raw multibyte UTF-8 passes through unchanged, surrounding spaces are not trimmed, and an empty
// url is still a valid entry.
TEST(DecodeManifest, KeepsTextsByteForByte) {
  auto manifest = decode_manifest(
      "{\"version\":\" v\xCE\xB2 \",\"platforms\":{\"\xE2\x82\xAC\":{\"url\":\"\",\"signature\":\" "
      " x\\n\"}}}");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, " v\xCE\xB2 ");
  EXPECT_EQ(manifest->platforms.at("\xE2\x82\xAC"), (PlatformFile{"", "  x\n"}));
}

// One named input for the parametrised suites. name becomes part of the test's name through
// case_name, so it must be unique within a suite and made of letters, digits or underscores.
struct Case {
  const char* name;
  std::string body;
};

// Its cases show that members the decoder does not keep are still parsed as full JSON of any type.
// Numbers in such members, even 1e400 or 400 nines, are only checked against the number grammar.
// Lone surrogate escapes, bytes that are not UTF-8, and DEL may appear in skipped string values.
// DEL is allowed because it is not one of the control characters below 0x20 that JSON forbids raw.
class Accepted : public ::testing::TestWithParam<Case> {};
// Its cases show that only space, tab, CR and LF count as white space, and that nothing but white
// space may follow the value. That includes a NUL byte, which std::string(1, '\0') adds because a
// "\0" literal would end the concatenated text.
class Rejected : public ::testing::TestWithParam<Case> {};

// Both tests only check whether decoding succeeded, not what it produced; the content checks are
// the TEST cases above.
TEST_P(Accepted, Decodes) { EXPECT_TRUE(decode_manifest(GetParam().body)); }
TEST_P(Rejected, Fails) { EXPECT_FALSE(decode_manifest(GetParam().body)); }

// Names each instance by its case, for example DecodeManifest/Rejected.Fails/NaN, so a failure
// points to the input.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Depth counts the top level as 1. In manifest_with the object is level 1, so nested_arrays(126)
// reaches 127. Inside an entry the top object, the platforms map and the entry object take levels
// 1 to 3, so nested_arrays(124) reaches 127. In the positional form the array, the map and the
// entry take those three levels, so 124 again reaches 127.
INSTANTIATE_TEST_SUITE_P(
    DecodeManifest, Accepted,
    ::testing::Values(
        Case{"WhiteSpaceAround", " \t\r\n" + manifest_with("") + " \t\r\n"},
        Case{"WhiteSpaceBetweenTokens",
             R"( { "version" : "1" , "platforms" : { "k" : [ "u" , "s" ] } } )"},
        Case{"NoPlatformsAtAll", R"({"version":"1","platforms":{}})"},
        Case{"OtherPlatformsOnly",
             R"({"version":"1","platforms":{"linux":{"url":"u","signature":"s"}}})"},
        Case{"ExtraNestedObject", manifest_with(R"(,"notes":{"a":{"b":[1,{"c":null}]}})")},
        Case{"ExtraKeyInEntry",
             manifest_with_entry(R"({"url":"u","size":12,"signature":"s","extra":{"x":[]}})")},
        Case{"ExtraKeysOfEveryType",
             manifest_with(R"(,"n":null,"t":true,"f":false,"s":"x","a":[],"o":{},"i":-0)")},
        Case{"NumbersOfEveryForm", manifest_with(R"(,"x":[0,-1,12.5e3,1E+2,1e-2,0.0,-0.5E0])")},
        Case{"NumbersBeyondADouble",
             manifest_with(R"(,"x":[1e400,-1e-400,)" + std::string(400, '9') + "]")},
        Case{"LoneSurrogateEscapeInASkippedString", manifest_with(R"(,"notes":"\ud83d trimmed",)"
                                                                  R"("more":["\udc00"])")},
        Case{"RawBytesThatAreNoUtf8InASkippedString", manifest_with(",\"notes\":\"\xFF\xC0\xAF\"")},
        Case{"DelInAString", manifest_with(",\"notes\":\"\x7F\"")},
        Case{"VersionKeyInOtherCaseBesideTheRealOne",
             manifest_with(R"(,"Version":7,"VERSION":null)")},
        Case{"PlatformsBeforeVersion", R"({"platforms":{"k":["u","s"]},"version":"1"})"},
        Case{"EmptyKey", manifest_with(R"(,"":1)")},
        Case{"Depth127InASkippedValue", manifest_with(",\"x\":" + nested_arrays(126))},
        Case{"Depth127OfObjects", manifest_with(",\"x\":" + nested_objects(126))},
        Case{"Depth127InsideAnEntry",
             manifest_with_entry(R"({"url":"u","signature":"s","x":)" + nested_arrays(124) + "}")},
        Case{"Depth127InThePositionalForm",
             R"(["1",{"k":{"url":"u","signature":"s","x":)" + nested_arrays(124) + "}}]"}),
    case_name);

// version must be a string and platforms an object, each present exactly once, and only the
// lower-case key counts. Every entry is checked, including those for other platforms. An entry
// needs url and signature exactly once each, and both must be strings; the array form must hold
// exactly two strings. After unescaping, every key must be valid UTF-8, even one inside a skipped
// value, and so must version, url and signature. Going one level past the 127 counted above fails,
// and so does a depth of 100000. RawNulInUrl gives the length 29 because the literal holds a NUL.
INSTANTIATE_TEST_SUITE_P(
    DecodeManifest, Rejected,
    ::testing::Values(
        // One strict JSON value and nothing else.
        Case{"EmptyBody", ""}, Case{"OnlyWhiteSpace", " \n"},
        Case{"ByteOrderMark", "\xEF\xBB\xBF" + manifest_with("")},
        Case{"TrailingCharacter", manifest_with("") + "x"},
        Case{"TrailingBrace", manifest_with("") + "}"},
        Case{"SecondValue", manifest_with("") + manifest_with("")},
        Case{"NulAfterTheValue", manifest_with("") + std::string(1, '\0') + "junk"},
        Case{"NulAtTheEnd", manifest_with("") + std::string(1, '\0')},
        Case{"FormFeedAsWhiteSpace", manifest_with("") + "\f"},
        Case{"VerticalTabAsWhiteSpace", "\v" + manifest_with("")},
        Case{"NoBreakSpaceAsWhiteSpace", manifest_with("") + "\xC2\xA0"},
        Case{"LineComment", "// release\n" + manifest_with("")},
        Case{"BlockComment", manifest_with(",/* c */\"x\":1")},
        Case{"TrailingCommaInObject", manifest_with(",")},
        Case{"TrailingCommaInPlatforms", R"({"version":"1","platforms":{"k":["u","s"],}})"},
        Case{"TrailingCommaInEntryArray", manifest_with_entry(R"(["u","s",])")},
        Case{"TrailingCommaInSkippedArray", manifest_with(R"(,"x":[1,])")},
        Case{"LeadingComma", R"({,"version":"1","platforms":{}})"},
        Case{"MissingColon", R"({"version" "1","platforms":{}})"},
        Case{"MissingComma", R"({"version":"1" "platforms":{}})"},
        Case{"SingleQuotes", R"({'version':'1','platforms':{}})"},
        Case{"BareKey", R"({version:"1","platforms":{}})"},
        Case{"BareWordValue", manifest_with(R"(,"x":undefined)")},
        Case{"CapitalisedLiteral", manifest_with(R"(,"x":True)")},
        Case{"NaN", manifest_with(R"(,"x":NaN)")},
        Case{"Infinity", manifest_with(R"(,"x":-Infinity)")},
        Case{"Unclosed", R"({"version":"1","platforms":{})"},
        // Numbers outside the grammar, even where they are skipped.
        Case{"LeadingZero", manifest_with(R"(,"x":01)")},
        Case{"LonelyMinus", manifest_with(R"(,"x":-)")},
        Case{"PlusSign", manifest_with(R"(,"x":+1)")},
        Case{"NoDigitsAfterPoint", manifest_with(R"(,"x":1.)")},
        Case{"NoDigitsBeforePoint", manifest_with(R"(,"x":.5)")},
        Case{"NoDigitsInExponent", manifest_with(R"(,"x":1e+)")},
        Case{"HexNumber", manifest_with(R"(,"x":0x10)")},
        // The top level.
        Case{"TopLevelString", R"("1.4.2")"}, Case{"TopLevelNumber", "1"},
        Case{"TopLevelNull", "null"}, Case{"EmptyObject", "{}"}, Case{"EmptyArray", "[]"},
        Case{"ArrayWithTheVersionAlone", R"(["1.4.2"])"},
        Case{"ArrayOfThree", R"(["1.4.2",{},"x"])"},
        Case{"ArrayInTheWrongOrder", R"([{},"1.4.2"])"},
        Case{"ArrayWithPlatformsAsArray", R"(["1.4.2",[]])"},
        Case{"MissingVersion", R"({"platforms":{}})"},
        Case{"MissingPlatforms", R"({"version":"1"})"},
        Case{"VersionInOtherCaseOnly", R"({"Version":"1","platforms":{}})"},
        Case{"VersionTwice", R"({"version":"1","platforms":{},"version":"1"})"},
        Case{"PlatformsTwice", R"({"version":"1","platforms":{},"platforms":{}})"},
        Case{"VersionNumber", R"({"version":1,"platforms":{}})"},
        Case{"VersionNull", R"({"version":null,"platforms":{}})"},
        Case{"VersionTrue", R"({"version":true,"platforms":{}})"},
        Case{"VersionObject", R"({"version":{},"platforms":{}})"},
        Case{"VersionArray", R"({"version":["1"],"platforms":{}})"},
        Case{"PlatformsNull", R"({"version":"1","platforms":null})"},
        Case{"PlatformsArray", R"({"version":"1","platforms":[]})"},
        Case{"PlatformsString", R"({"version":"1","platforms":"x"})"},
        // Entries: every one is decoded.
        Case{"OtherEntryWithoutSignature",
             R"({"version":"1","platforms":{"darwin-x86_64":["u","s"],"linux":{"url":"u"}}})"},
        Case{"EntryWithoutUrl", manifest_with_entry(R"({"signature":"s"})")},
        Case{"EntryWithoutSignature", manifest_with_entry(R"({"url":"u"})")},
        Case{"EntryUrlTwice", manifest_with_entry(R"({"url":"u","signature":"s","url":"u"})")},
        Case{"EntrySignatureTwice",
             manifest_with_entry(R"({"signature":"s","url":"u","signature":"s"})")},
        Case{"EntryUrlNull", manifest_with_entry(R"({"url":null,"signature":"s"})")},
        Case{"EntrySignatureNumber", manifest_with_entry(R"({"url":"u","signature":5})")},
        Case{"EntryUrlFalse", manifest_with_entry(R"({"url":false,"signature":"s"})")},
        Case{"EntryUrlInOtherCase", manifest_with_entry(R"({"URL":"u","signature":"s"})")},
        Case{"EntryArrayOfOne", manifest_with_entry(R"(["u"])")},
        Case{"EntryArrayOfThree", manifest_with_entry(R"(["u","s","x"])")},
        Case{"EntryArrayWithANumber", manifest_with_entry(R"(["u",1])")},
        Case{"EntryArrayWithNull", manifest_with_entry(R"([null,"s"])")},
        Case{"EntryEmptyArray", manifest_with_entry("[]")},
        Case{"EntryNull", manifest_with_entry("null")},
        Case{"EntryString", manifest_with_entry(R"("u s")")},
        // Strings.
        Case{"RawControlCharacterInVersion", R"({"version":"1)"
                                             "\x01"
                                             R"(","platforms":{}})"},
        Case{"RawLineFeedInSkippedString", manifest_with(",\"x\":\"a\nb\"")},
        Case{"RawTabInKey", manifest_with(",\"a\tb\":1")},
        Case{"RawNulInUrl",
             manifest_with_entry(std::string("{\"url\":\"a\0b\",\"signature\":\"s\"}", 29))},
        Case{"RawUnitSeparatorInSignature",
             manifest_with_entry("{\"url\":\"u\",\"signature\":\"\x1F\"}")},
        Case{"UnknownEscape", manifest_with(R"(,"x":"\x41")")},
        Case{"EscapedSingleQuote", manifest_with(R"(,"x":"\'")")},
        Case{"ShortUnicodeEscape", manifest_with(R"(,"x":"\u12")")},
        Case{"NonHexUnicodeEscape", manifest_with(R"(,"x":"\u12G4")")},
        Case{"UnterminatedString", R"({"version":"1)"},
        Case{"BackslashAtTheEnd", R"({"version":"1\)"},
        // UTF-8 of keys and of version, url and signature, after unescaping.
        Case{"InvalidByteInVersion", "{\"version\":\"1\xFF\",\"platforms\":{}}"},
        Case{"InvalidByteInUrl", manifest_with_entry("[\"u\xFE\",\"s\"]")},
        Case{"InvalidByteInSignature",
             manifest_with_entry("{\"url\":\"u\",\"signature\":\"\x80\"}")},
        Case{"InvalidByteInPlatformKey",
             "{\"version\":\"1\",\"platforms\":{\"k\xFF\":[\"u\",\"s\"]}}"},
        Case{"InvalidByteInSkippedKey", manifest_with(",\"x\xFF\":1")},
        Case{"InvalidByteInKeyInsideSkippedValue", manifest_with(",\"x\":{\"\xC3\":1}")},
        Case{"OverlongSlash", "{\"version\":\"\xC0\xAF\",\"platforms\":{}}"},
        Case{"OverlongThreeBytes", "{\"version\":\"\xE0\x80\xAF\",\"platforms\":{}}"},
        Case{"EncodedSurrogate", "{\"version\":\"\xED\xA0\x80\",\"platforms\":{}}"},
        Case{"BeyondU10FFFF", "{\"version\":\"\xF4\x90\x80\x80\",\"platforms\":{}}"},
        Case{"TruncatedSequence", "{\"version\":\"\xE2\x82\",\"platforms\":{}}"},
        Case{"LoneHighSurrogateEscapeInVersion", R"({"version":"\ud800","platforms":{}})"},
        Case{"LoneLowSurrogateEscapeInVersion", R"({"version":"\udc00","platforms":{}})"},
        Case{"HighSurrogateThenLetterInUrl", manifest_with_entry(R"(["\ud83dA","s"])")},
        Case{"HighSurrogateThenOtherEscapeInSignature",
             manifest_with_entry(R"(["u","\ud83d\u0041"])")},
        Case{"SurrogatesReversedInKey", manifest_with(R"(,"\ude00\ud83d":1)")},
        Case{"LoneSurrogateEscapeInPlatformKey",
             R"({"version":"1","platforms":{"\udbff":["u","s"]}})"},
        // Nesting: at most 127 levels, the top level being the first.
        Case{"Depth128InASkippedValue", manifest_with(",\"x\":" + nested_arrays(127))},
        Case{"Depth128OfObjects", manifest_with(",\"x\":" + nested_objects(127))},
        Case{"Depth128InsideAnEntry",
             manifest_with_entry(R"({"url":"u","signature":"s","x":)" + nested_arrays(125) + "}")},
        Case{"Depth128InThePositionalForm",
             R"(["1",{"k":{"url":"u","signature":"s","x":)" + nested_arrays(125) + "}}]"},
        Case{"VeryDeep", manifest_with(",\"x\":" + nested_arrays(100000))}),
    case_name);

} // namespace
} // namespace vorly_installer
