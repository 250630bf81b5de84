#include "internal/filesystem/multistatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::filesystem {
namespace {

// Builds a response with a single propstat. The arguments are inserted as they are, so text with
// special characters must already be escaped and the surrounding document must bind the prefix d.
std::string response(const std::string& href, const std::string& props,
                     const std::string& status = "HTTP/1.1 200 OK") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
         "</d:prop><d:status>" + status + "</d:status></d:propstat></d:response>";
}

// Puts everything on one line, so the columns in the expected errors are offsets from the start of
// the body. Changing this text or that of response() shifts them.
std::string multistatus(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" + inner +
         "</d:multistatus>";
}

// Cuts off the last n characters; n must not exceed the length, since the unsigned subtraction
// would wrap around.
std::string withoutTail(std::string body, std::size_t n) {
  body.resize(body.size() - n);
  return body;
}

DavResponse withProps(std::string href, DavProperties props) {
  return DavResponse{std::move(href), std::move(props)};
}

// A missing property set means that no propstat succeeded. That differs from withProps(href, {}),
// where one succeeded but gave no known property.
DavResponse withoutProps(std::string href) { return DavResponse{std::move(href), std::nullopt}; }

const std::string kFileProps =
    "<d:displayname>Cover</d:displayname><d:resourcetype/>"
    "<d:getcontentlength>73</d:getcontentlength><d:getcontenttype>image/png</d:getcontenttype>"
    "<d:getetag>\"49-1\"</d:getetag>"
    "<d:getlastmodified>Mon, 21 Dec 2026 12:37:29 GMT</d:getlastmodified>";

// What kFileProps decodes to; the two have to be changed together. The length and the date stay
// text, the etag keeps its quotes, and the empty resourcetype leaves is_collection false.
const DavProperties kFile{.display_name = "Cover",
                          .content_length = "73",
                          .content_type = "image/png",
                          .etag = "\"49-1\"",
                          .last_modified = "Mon, 21 Dec 2026 12:37:29 GMT"};

// Puts depth elements inside the root, so the document is depth + 1 levels deep: 255 gives the
// permitted 256.
std::string nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += "<d:x>";
    close += "</d:x>";
  }
  return R"(<d:multistatus xmlns:d="DAV:">)" + open + close + "</d:multistatus>";
}

// When error is set, want is not looked at.
struct DecodeCase {
  const char* name;
  std::string body;
  std::vector<DavResponse> want;
  // When not empty, the reading fails with this text instead.
  std::string error = "";
};

// What a case expects, in one printable form.
std::string outcome(const Result<std::vector<DavResponse>>& got) {
  // Turning a success into text too lets a case that expects an error print what it got instead,
  // without reading an error that does not exist.
  if (!got.ok()) return "error " + got.error().Message();
  return "ok, " + std::to_string(got->size()) + " responses";
}

const DecodeCase kCases[] = {
    DecodeCase{"FileAndFolder",
               multistatus(response("/a/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                           response("/a/c.png", kFileProps)),
               {withProps("/a/", {.is_collection = true}), withProps("/a/c.png", kFile)}},
    DecodeCase{"NoResponses", multistatus(""), {}},
    DecodeCase{"RootInTheDefaultNamespace",
               R"(<multistatus xmlns="DAV:"><response><href>/a</href></response></multistatus>)",
               {withoutProps("/a")}},
    DecodeCase{"RootWithAnotherPrefix",
               R"(<lp1:multistatus xmlns:lp1="DAV:" xmlns:d="DAV:">)" + response("/a", "") +
                   "</lp1:multistatus>",
               {withProps("/a", {})}},
    DecodeCase{"RootIsAWellFormedErrorPage",
               R"(<?xml version="1.0"?><html>Service Unavailable</html>)",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 21"},
    DecodeCase{"RootInAnotherNamespace",
               R"(<x:multistatus xmlns:x="other-ns" xmlns:d="DAV:">)" + response("/a", "") +
                   "</x:multistatus>",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"RootInNoNamespace",
               "<multistatus><response><href>/a</href></response></multistatus>",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"RootNamedInAnotherCase",
               R"(<d:MultiStatus xmlns:d="DAV:"/>)",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"RootInANamespaceOfAnotherCase",
               R"(<d:multistatus xmlns:d="dav:"/>)",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"RootIsAResponse",
               R"(<d:response xmlns:d="DAV:"><d:href>/a</d:href></d:response>)",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"RootIsADavError",
               R"(<d:error xmlns:d="DAV:"><d:lock-token-submitted/></d:error>)",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"EmptyBody", "", {}, "XML: no element found at line 1, column 0"},
    DecodeCase{"NotXML", "Internal Server Error", {}, "XML: syntax error at line 1, column 0"},
    DecodeCase{"HTMLErrorPage",
               "<html><head><title>502 Bad Gateway</title></head><body><hr></body></html>",
               {},
               "XML: document element is not DAV:multistatus at line 1, column 0"},
    DecodeCase{"Truncated",
               withoutTail(multistatus(response("/a/", "") + response("/a/b", kFileProps)), 40),
               {},
               "XML: unclosed token at line 1, column 528"},
    DecodeCase{"MalformedTail",
               multistatus(response("/a/", "") + "<d:response><d:href>x</d:hre>" +
                           response("/a/late", "")),
               {},
               "XML: mismatched tag at line 1, column 214"},
    DecodeCase{"UnboundPrefix",
               multistatus(response("/a/", "") + "<x:response/>" + response("/a/b", "")),
               {},
               "XML: unbound prefix at line 1, column 191"},
    DecodeCase{"DepthAtTheLimit", nested(255), {}},
    DecodeCase{"DepthPastTheLimit",
               nested(256),
               {},
               "XML: more than 256 nested elements at line 1, column 1305"},
    DecodeCase{"NoPropstatGivesNoProperties",
               multistatus("<d:response><d:href>/a/b</d:href></d:response>"),
               {withoutProps("/a/b")}},
    DecodeCase{"OnlyFailedPropstat",
               multistatus(response("/a/b", kFileProps, "HTTP/1.1 404 Not Found")),
               {withoutProps("/a/b")}},
    DecodeCase{"FirstSuccessfulPropstatWins",
               multistatus("<d:response><d:href>/a/b</d:href>"
                           "<d:propstat><d:prop><d:displayname>missing</d:displayname>"
                           "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                           "<d:propstat><d:prop><d:displayname>first</d:displayname>"
                           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                           "<d:propstat><d:prop><d:displayname>second</d:displayname>"
                           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                           "</d:response>"),
               {withProps("/a/b", {.display_name = "first"})}},
    DecodeCase{"StatusBeforeProp",
               multistatus("<d:response><d:href>/b</d:href><d:propstat>"
                           "<d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getetag>e"
                           "</d:getetag></d:prop></d:propstat></d:response>"),
               {withProps("/b", {.etag = "e"})}},
    DecodeCase{"PropertiesOutsideDAVAreIgnored",
               R"(<d:multistatus xmlns:d="DAV:" xmlns:o="urn:other">)" +
                   response("/b",
                            "<o:displayname>other</o:displayname>"
                            "<o:getcontentlength>5</o:getcontentlength>") +
                   "</d:multistatus>",
               {withProps("/b", {})}},
    DecodeCase{"HrefOutsideDAVIsIgnored",
               R"(<d:multistatus xmlns:d="DAV:"><d:response><href>/plain</href>)"
               R"(<d:href>/dav</d:href></d:response></d:multistatus>)",
               {withoutProps("/dav")}},
    DecodeCase{"ResponseInAnyNamespaceAndDepth",
               R"(<d:multistatus xmlns:d="DAV:" xmlns:o="urn:o"><b><o:response>)"
               R"(<d:href>/deep</d:href></o:response></b></d:multistatus>)",
               {withoutProps("/deep")}},
    DecodeCase{"CollectionInAnyNamespace",
               R"(<d:multistatus xmlns:d="DAV:" xmlns:o="urn:o">)" +
                   response("/c/", "<d:resourcetype><o:collection/></d:resourcetype>") +
                   "</d:multistatus>",
               {withProps("/c/", {.is_collection = true})}},
    DecodeCase{
        "CollectionDeeperDoesNotCount",
        multistatus(response("/c", "<d:resourcetype><d:x><d:collection/></d:x></d:resourcetype>")),
        {withProps("/c", {})}},
    DecodeCase{"NestedResponseIsPartOfTheOuterOne",
               multistatus("<d:response><d:href>/outer</d:href><d:x><d:response><d:href>"
                           "/inner</d:href></d:response></d:x></d:response>"),
               {withoutProps("/outer")}},
    DecodeCase{"TextOfChildElementsIsNotPartOfAValue",
               multistatus(response("/b",
                                    "<d:displayname>a<d:x>hidden</d:x>b"
                                    "</d:displayname>")),
               {withProps("/b", {.display_name = "ab"})}},
    DecodeCase{"EscapesAndCDATAAreText",
               multistatus(response("/a%20b",
                                    "<d:displayname>&lt;x&gt; &amp; "
                                    "<![CDATA[<y>]]>&#xfc;</d:displayname>")),
               {withProps("/a%20b", {.display_name = "<x> & <y>\xc3\xbc"})}},
    DecodeCase{"ValuesKeepTheirWhitespace",
               multistatus(response(" /b ", "<d:getcontentlength> 5 </d:getcontentlength>")),
               {withProps(" /b ", {.content_length = " 5 "})}},
    DecodeCase{"Latin1Document",
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d:multistatus "
               "xmlns:d=\"DAV:\">" +
                   response("/b", "<d:displayname>\xfc</d:displayname>") + "</d:multistatus>",
               {withProps("/b", {.display_name = "\xc3\xbc"})}},
    DecodeCase{"EntityDeclaration",
               "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">]>"
               "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("/b", "<d:displayname>&a;</d:displayname>") + "</d:multistatus>",
               {},
               "XML: entity declaration at line 1, column 45"}};

// Shared by both ways of decoding. A failed ASSERT leaves only this function, so the caller's loop
// goes on with the next case, and for that it has to return void.
void expectOutcome(const Result<std::vector<DavResponse>>& got, const DecodeCase& c) {
  if (!c.error.empty()) {
    EXPECT_EQ(outcome(got), "error " + c.error) << c.name;
    return;
  }
  ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
  EXPECT_EQ(got.value(), c.want) << c.name;
}

TEST(MultistatusDecoderTest, DecodesTheResponseElements) {
  for (const DecodeCase& c : kCases) {
    expectOutcome(DecodeMultistatus(c.body), c);
  }
}

// The same body fed one byte at a time gives the same responses.
TEST(MultistatusDecoderTest, DecodesTheSameInPieces) {
  for (const DecodeCase& c : kCases) {
    // Each case needs its own decoder, as the parsing state builds up over the calls to Feed. For
    // the empty body Finish is called without any Feed before it.
    MultistatusDecoder decoder;
    // Splits tags, character references and multi-byte characters at every possible point. The
    // view refers to the loop variable, so it is good only during the call. Bytes keep coming
    // after a syntax error, and Finish must still report the first one.
    for (char ch : c.body) decoder.Feed(std::string_view(&ch, 1));
    expectOutcome(decoder.Finish(), c);
  }
}

// A body far larger than any chunk, with many responses, comes out whole.
TEST(MultistatusDecoderTest, DecodesManyResponses) {
  std::string inner;
  // Gives about 1.8 million characters in total, with a distinct href for each response.
  for (int i = 0; i < 5000; ++i) inner += response("/p/" + std::to_string(i), kFileProps);
  Result<std::vector<DavResponse>> got = DecodeMultistatus(multistatus(inner));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 5000u);
  // The last response being complete and in its place shows that nothing was lost or reordered
  // near the end.
  EXPECT_EQ(got->back(), withProps("/p/4999", kFile));
}

}  // namespace
}  // namespace tavelin::filesystem
