/*
 * Feeds small PPD texts and IPP printer attributes to NativePrinterDescription::prepare and checks
 * which default lines it rewrites and which texts it refuses. generated supplies the PPD,
 * attributes wraps the wanted defaults in an IPP message, and the local prepare joins the two and
 * has a second reader confirm that accepted input and output name no program. failure takes the
 * same path but returns the error text, so a refusal can be compared with the PrintingText
 * constants. The later tests cover bytes that must survive unchanged and statements that could
 * make CUPS run something.
 */
#include "printing/NativePrinterDescription.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/ErrorText.h"
#include "fixtures/PpdProgramStatements.h"
#include "printing/PrintingText.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using Part = IPPMessage::Part;

// The values go into the printer group, after the operation group with its charset, as in a real
// printer's answer. Each is written as a keyword, and the map allows one value per name.
PrinterAttributes attributes(const std::map<std::string, std::string>& defaults) {
  PrinterAttributes result;
  result.message.header = {2, 0, 0, 0, 0, 0, 0, 1};
  result.message.parts = {Part::delimiter(ipptag::operationGroup),
                          Part::attribute(ipptag::charset, "attributes-charset", "utf-8"),
                          Part::delimiter(ipptag::printerGroup)};
  for (const auto& [name, value] : defaults) {
    result.message.parts.push_back(Part::attribute(ipptag::keyword, name, value));
  }
  return result;
}

// A PPD shaped like the generator's, cut down to the lines that matter.
std::string generated(const std::string& extra = {}) {
  // Tests depend on details of this text: *PCFileName is what gets it accepted, and the defaults
  // start as Letter, RGB and None, so a changed line stands out. The default page lines come
  // before the *PaperDimension lines that decide them, so the right value is not known yet when a
  // reader going forward meets them. extra lands at the very end, which leaves all earlier offsets
  // as they are.
  return "*PPD-Adobe: \"4.3\"\n"
         "*PCFileName: \"drvless.ppd\"\n"
         "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 200 -\"\n"
         "*cupsFilter2: \"image/pwg-raster image/pwg-raster 10 -\"\n"
         "*OpenUI *PageSize: PickOne\n"
         "*DefaultPageSize: Letter\n"
         "*PageSize A4/A4: \"<</PageSize[595.275590551181 841.889763779528]>>setpagedevice\"\n"
         "*CloseUI: *PageSize\n"
         "*DefaultPageRegion: Letter\n"
         "*PaperDimension A4/A4: \"595.275590551181 841.889763779528\"\n"
         "*PaperDimension Letter/US Letter: \"612 792\"\n"
         "*ColorModel RGB/Color: \"<</cupsColorSpace 19>>setpagedevice\"\n"
         "*ColorModel Gray/Monochrome: \"<</cupsColorSpace 18>>setpagedevice\"\n"
         "*DefaultColorModel: RGB\n"
         "*DefaultDuplex: None\n" +
         extra;
}

// Whatever the patcher accepts, CUPS' own reader must find no program in,
// neither in what it was given nor in what it hands to lpadmin.
std::string prepare(const std::string& ppd, const std::map<std::string, std::string>& defaults) {
  // Runs before the two checks so that a refusal leaves by exception and is not reported as a
  // failed expectation. The checks thus apply to accepted texts only.
  auto out = toString(NativePrinterDescription::prepare(asBytes(ppd), attributes(defaults)));
  EXPECT_EQ(test::ppdProgramStatements(ppd), std::vector<std::string>{});
  EXPECT_EQ(test::ppdProgramStatements(out), std::vector<std::string>{});
  return out;
}

// Gives "no error" when the text is accepted, and in that case the checks inside prepare have run
// as well.
std::string failure(const std::string& ppd, const std::map<std::string, std::string>& defaults) {
  return test::errorText([&] { prepare(ppd, defaults); });
}

// Searching for a line feed plus start keeps a match inside another line from counting, at the
// price of not finding the first line of the text. If the last line has no line feed, end is npos
// and substr returns the rest. Only the first matching line is returned.
std::string lineOf(const std::string& text, const std::string& start) {
  auto at = text.find("\n" + start);
  if (at == std::string::npos) return "missing";
  auto end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST(NativePrinterDescription, WholeOutputOfOnePatch) {
  auto out = prepare(generated(), {{"sides-default", "two-sided-long-edge"},
                                   {"print-color-mode-default", "monochrome"},
                                   {"media-default", "iso_a4_210x297mm"}});
  // Building the expectation by replacing four lines in the input and comparing the whole text
  // shows that no other byte was touched.
  auto expected = generated();
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"*DefaultPageSize: Letter", "*DefaultPageSize: A4"},
           {"*DefaultPageRegion: Letter", "*DefaultPageRegion: A4"},
           {"*DefaultColorModel: RGB", "*DefaultColorModel: Gray"},
           {"*DefaultDuplex: None", "*DefaultDuplex: DuplexNoTumble"}}) {
    expected.replace(expected.find(from), from.size(), to);
  }
  EXPECT_EQ(out, expected);
}

TEST(NativePrinterDescription, DefaultsFromTheHostPrinter) {
  struct Case {
    std::map<std::string, std::string> defaults;
    std::string line;  // start of the line looked at
    std::string expected;
  };
  // Values with no counterpart in the PPD, such as "two-sided" or "auto", must end with the
  // default that was there before. Sizes are converted to points before they are compared: 8.5 x
  // 11 in is 612 x 792, which is the Letter entry, and 210 x 297 mm is about 595.28 x 841.89, the
  // A4 entry.
  std::vector<Case> cases = {
      {{{"sides-default", "one-sided"}}, "*DefaultDuplex:", "*DefaultDuplex: None"},
      {{{"sides-default", "two-sided-long-edge"}},
       "*DefaultDuplex:",
       "*DefaultDuplex: DuplexNoTumble"},
      {{{"sides-default", "two-sided-short-edge"}},
       "*DefaultDuplex:",
       "*DefaultDuplex: DuplexTumble"},
      {{{"sides-default", "two-sided"}}, "*DefaultDuplex:", "*DefaultDuplex: None"},
      {{{"print-color-mode-default", "color"}}, "*DefaultColorModel:", "*DefaultColorModel: RGB"},
      {{{"print-color-mode-default", "bi-level"}},
       "*DefaultColorModel:",
       "*DefaultColorModel: Gray"},
      {{{"print-color-mode-default", "process-monochrome"}},
       "*DefaultColorModel:",
       "*DefaultColorModel: Gray"},
      {{{"print-color-mode-default", "auto"}}, "*DefaultColorModel:", "*DefaultColorModel: RGB"},
      {{{"media-default", "na_letter_8.5x11in"}}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
      {{{"media-default", "iso_a4_210x297mm"}}, "*DefaultPageRegion:", "*DefaultPageRegion: A4"},
      // Names without a readable size leave the page size alone.
      {{{"media-default", "auto"}}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
      {{{"media-default", "custom_1x2x3mm"}}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
      {{{"media-default", "iso_a4_210x297cm"}}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
      {{{"media-default", "iso_a4_axbmm"}}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
      {{}, "*DefaultPageSize:", "*DefaultPageSize: Letter"},
  };
  for (const auto& c : cases) {
    // Each case has at most one default, so the first map entry identifies it; the empty map has
    // to be caught before begin() is dereferenced.
    SCOPED_TRACE(c.expected + " from " +
                 (c.defaults.empty() ? "nothing" : c.defaults.begin()->second));
    EXPECT_EQ(lineOf(prepare(generated(), c.defaults), c.line), c.expected);
  }
  // Gray only when the PPD offers it as "*ColorModel Gray/" or "*ColorModel Gray:".
  std::string noGray = generated();
  // 17 is the length of "*ColorModel Gray/". With Gray renamed, the PPD no longer offers the
  // wanted choice, and the default must stay RGB instead of naming a missing option.
  noGray.replace(noGray.find("*ColorModel Gray/"), 17, "*ColorModel Grey/");
  EXPECT_EQ(
      lineOf(prepare(noGray, {{"print-color-mode-default", "monochrome"}}), "*DefaultColorModel:"),
      "*DefaultColorModel: RGB");
  std::string plainGray = noGray + "*ColorModel Gray: \"\"\n";
  EXPECT_EQ(lineOf(prepare(plainGray, {{"print-color-mode-default", "monochrome"}}),
                   "*DefaultColorModel:"),
            "*DefaultColorModel: Gray");
  // Every occurrence is rewritten, nothing added.
  auto twice = prepare(generated("*DefaultDuplex: DuplexTumble\n"),
                       {{"sides-default", "two-sided-long-edge"}});
  EXPECT_EQ(twice, generated("*DefaultDuplex: DuplexNoTumble\n")
                       .replace(generated().find("*DefaultDuplex: None"), 20,
                                "*DefaultDuplex: DuplexNoTumble"));
}

TEST(NativePrinterDescription, PageSizesMatchWithinOnePoint) {
  // dimension is inserted as it stands, quotes included, so that a case can also leave the value
  // out or spoil it.
  auto ppd = [](const std::string& dimension) {
    return "*PPD-Adobe: \"4.3\"\n*PCFileName: \"drvless.ppd\"\n*DefaultPageSize: Letter\n"
           "*PaperDimension Letter: \"612 792\"\n*PaperDimension A4/A4: " +
           dimension + "\n";
  };
  // 210 x 297 mm is 595.276 x 841.890 points. A height of 842.8 is 0.91 away and matches, while
  // 842.9 is 1.01 away and does not; for the width, 596.2 is 0.92 away and 594.2 is 1.08 away.
  std::map<std::string, std::string> a4 = {{"media-default", "iso_a4_210x297mm"}};
  EXPECT_EQ(lineOf(prepare(ppd("\"595 842\""), a4), "*DefaultPageSize:"), "*DefaultPageSize: A4");
  EXPECT_EQ(lineOf(prepare(ppd("\"595 842.8\""), a4), "*DefaultPageSize:"), "*DefaultPageSize: A4");
  EXPECT_EQ(lineOf(prepare(ppd("\"596.2 842\""), a4), "*DefaultPageSize:"), "*DefaultPageSize: A4");
  // A readable size that no *PaperDimension matches is an error, whereas a media name without a
  // readable size leaves the default alone.
  EXPECT_EQ(failure(ppd("\"595 842.9\""), a4), PrintingText::paperSizeNotTaken);
  EXPECT_EQ(failure(ppd("\"594.2 842\""), a4), PrintingText::paperSizeNotTaken);
  EXPECT_EQ(failure(ppd(""), a4), PrintingText::paperSizeNotTaken);  // nothing after the colon
  EXPECT_EQ(failure(ppd("\"595\""), a4), PrintingText::paperSizeNotTaken);
  // Pieces that are no numbers are skipped.
  EXPECT_EQ(lineOf(prepare(ppd("\"x 595 y 842\""), a4), "*DefaultPageSize:"),
            "*DefaultPageSize: A4");
  // The Letter entry still matches, so an A4 entry that is unsuitable for this printer's default
  // does no harm.
  EXPECT_EQ(lineOf(prepare(ppd("\"595 842\""), {{"media-default", "na_letter_8.5x11in"}}),
                   "*DefaultPageSize:"),
            "*DefaultPageSize: Letter");
}

TEST(NativePrinterDescription, CurrentDefaultWinsAmongMatches) {
  // Both sizes lie within a point of A4, so the tie has to be settled by the current default, or
  // failing that by the order in the file.
  std::string both =
      "*PPD-Adobe: \"4.3\"\n*PCFileName: \"drvless.ppd\"\n*DefaultPageSize: %s\n"
      "*PaperDimension A4/A4: \"595 842\"\n*PaperDimension A4.Fullbleed/A4 Borderless: "
      "\"595.2 841.9\"\n*DefaultPageRegion: %s\n";
  auto with = [&](const std::string& current) {
    std::string text = both;
    // Restarts from the beginning after each replacement, which ends only because current never
    // contains "%s" itself.
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s"))
      text.replace(at, 2, current);
    return text;
  };
  std::map<std::string, std::string> a4 = {{"media-default", "iso_a4_210x297mm"}};
  // Trailing blanks are ignored when the current default is compared with the candidates, and they
  // are gone from the rewritten line.
  EXPECT_EQ(lineOf(prepare(with("A4.Fullbleed \t"), a4), "*DefaultPageSize:"),
            "*DefaultPageSize: A4.Fullbleed");
  // Letter is not among the matches here, so the first one listed, A4, is taken, and the page
  // region receives the same choice.
  EXPECT_EQ(lineOf(prepare(with("Letter"), a4), "*DefaultPageSize:"), "*DefaultPageSize: A4");
  EXPECT_EQ(lineOf(prepare(with("Letter"), a4), "*DefaultPageRegion:"), "*DefaultPageRegion: A4");
}

TEST(NativePrinterDescription, AcceptanceAndSizeLimit) {
  // Fills a comment line so that the result has exactly size bytes, the last one being the line
  // feed. size must exceed the length of generated() by at least 4, or the unsigned subtraction
  // wraps around.
  auto padded = [](std::size_t size) {
    std::string text = generated();
    text += "*% ";
    text.append(size - text.size() - 1, 'x');
    text += "\n";
    return text;
  };
  auto exact = padded(NativePrinterDescription::maxSize);
  ASSERT_EQ(exact.size(), 4194304u);
  // The limit itself is still allowed, and one byte more is refused. Without any defaults the
  // output equals the input.
  EXPECT_EQ(prepare(exact, {}), exact);
  EXPECT_EQ(failure(padded(NativePrinterDescription::maxSize + 1), {}),
            PrintingText::descriptionRefused);

  std::string unmarked = generated();
  // 27 covers the whole line "*PCFileName: \"drvless.ppd\"" with its line feed. Without this
  // marker the text is refused, just as it is when *PPD-Adobe does not start at the first byte.
  unmarked.erase(unmarked.find("*PCFileName"), 27);
  EXPECT_EQ(failure(unmarked, {}), PrintingText::descriptionRefused);
  EXPECT_EQ(failure(" " + generated(), {}), PrintingText::descriptionRefused);
  EXPECT_EQ(failure("", {}), PrintingText::descriptionRefused);
  // The marker of another generator does not count.
  std::string otherMarker = unmarked + "*APAirPrint: True\n";
  EXPECT_EQ(failure(otherMarker, {}), PrintingText::descriptionRefused);
}

TEST(NativePrinterDescription, EncodingAndLineEndsAreKept) {
  // Latin-1: the byte 0xE9 is no UTF-8 here and comes back unchanged.
  std::string latin1 = generated("*fr.Translation Duplex/Recto verso: \"R\xE9glage\"\n");
  auto out = prepare(latin1, {{"sides-default", "two-sided-short-edge"}});
  EXPECT_NE(out.find("Recto verso: \"R\xE9glage\"\n"), std::string::npos);
  EXPECT_EQ(lineOf(out, "*DefaultDuplex:"), "*DefaultDuplex: DuplexTumble");
  // "None" has 4 characters and "DuplexTumble" 12, so the text may grow by 8 bytes and no more.
  // Converting the single byte 0xE9 to UTF-8 would add another.
  EXPECT_EQ(out.size(), latin1.size() + std::string("DuplexTumble").size() - 4);

  // UTF-8 stays UTF-8.
  std::string utf8 = generated("*de.Translation Duplex/Beidseitig: \"Gr\xC3\xB6\xC3\x9F\x65\"\n");
  EXPECT_NE(prepare(utf8, {{"sides-default", "one-sided"}}).find("Gr\xC3\xB6\xC3\x9F\x65"),
            std::string::npos);

  // Only "\n" ends a line: carriage returns stay where they are, and a line
  // that is rewritten is rewritten whole.
  std::string crlf = generated();
  // After the insertion the line feed sits at at + 1, so the search goes on at at + 2; starting
  // earlier would find the same line feed again and never end.
  for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.insert(at, "\r");
  out = prepare(crlf, {{"sides-default", "two-sided-long-edge"}});
  std::string expected = crlf;
  // The 21 characters include the carriage return, which the replacement leaves out: a rewritten
  // line ends in a bare line feed while its neighbours keep both characters.
  expected.replace(expected.find("*DefaultDuplex: None\r"), 21, "*DefaultDuplex: DuplexNoTumble");
  EXPECT_EQ(out, expected);
  // The current default with its carriage return names no candidate; the first match wins.
  out = prepare(crlf, {{"media-default", "na_letter_8.5x11in"}});
  // The missing carriage return shows that the line was written anew, although the name in it is
  // the same as before.
  EXPECT_NE(out.find("\n*DefaultPageSize: Letter\n"), std::string::npos);
}

// The generator's output is shaped by the other computer's attributes: nothing
// in it may name a program for CUPS to run, and quoted values hold no control
// characters.
TEST(NativePrinterDescription, RefusesProgramsAndControlCharacters) {
  struct Case {
    std::string extra;
    bool accepted;
  };
  // A filter line passes only if its program is exactly "-", and other keywords that name a
  // program or file for CUPS are refused even in different case or behind leading blanks. Quoted
  // values may hold tabs and line ends but no other control characters, while a comment may hold
  // \x01. Ctrl-Z is refused even in a comment. The literal "a\x1b" "b" is split because the b
  // would otherwise join the escape.
  std::vector<Case> cases = {
      {"*FoomaticRIPCommandLine: \"gs -q -sDEVICE=x\"\n", false},
      {"*FoomaticRIPCommandLine: \"gs -q&&\n&&true\"\n*End\n", false},
      {"*cupsFilter2: \"application/pdf application/vnd.cups-raster 0 /tmp/evil\"\n", false},
      {"*cupsFilter2: \"application/pdf application/pdf 0 rastertopwg\"\n", false},
      {"*cupsFilter: \"application/vnd.cups-raster 0 evil\"\n", false},
      {"*cupsfilter2: \"application/pdf application/pdf 0 evil\"\n", false},
      {"  *cupsPreFilter: \"application/pdf 0 evil\"\n", false},
      {"*APPrinterIconPath: \"/etc/shadow\"\n", false},
      {"*cupsPortMonitor bcp/BCP: \"evil\"\n", false},
      // An injected keyword hidden in what looks like a quoted value still counts.
      {"*ShortNickName: \"a\n*cupsPreFilter: \"x 0 evil\"\n", false},
      {"*ModelName: \"a\x1b"
       "b\"\n",
       false},
      {"*ModelName: \"a\n\x07\"\n", false},
      {"*ModelName: \"a\x7f\"\n", false},
      {"*ModelName: \"a\x01\n", false},
      // CUPS ends a line at a bare CR too, so these are statements of their own.
      {"*%note\r*cupsFilter: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n", false},
      {"*ModelName: \"X\"\r*cupsFilter: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n", false},
      {"*ModelName: \"X\"\r\n\r*cupsFilter2: \"application/pdf application/pdf 0 /bin/sh\"\n",
       false},
      {"*%x \"\r*cupsPreFilter: \"application/pdf 0 evil\"\n", false},
      // Quotes inside a filter value: CUPS' program is then not "-".
      {"*cupsFilter2:\"\"image/jpeg image/jpeg 0 -\"\n", false},
      {"*cupsFilter2: \"application/pdf application/pdf 0 -\" /bin/sh\n", false},
      {"*cupsFilter2: \"application/pdf application/pdf 0 /bin/sh\n-\"\n", false},
      // CUPS drops Ctrl-Z: this is read as *cupsFilter.
      {"*cupsFil\x1ater: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n", false},
      {"*% \x1a\n", false},
      // What the generator itself writes.
      {"*cupsFilter2: \"image/jpeg image/jpeg 0 -\"\n", true},
      {"*cupsFilter: \"application/vnd.cups-pdf 0 -\"\n", true},
      {"*ModelName: \"tab\tand line\nbreak\"\n", true},
      {"*% comment with \x01 control\n", true},
      {"*% comment with\r*% another after a CR\r\n", true},
      {"*ModelName: \"two\r\nlines\"\r*Product: \"(X)\"\r", true},
      {"*cupsICCProfile RGB../sRGB: \"/usr/share/color/icc/sRGB.icc\"\n", true},
  };
  for (const auto& c : cases) {
    // The extra text names the failing row, since all rows share the two lines below.
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(failure(generated(c.extra), {}),
              c.accepted ? "no error" : PrintingText::descriptionRefused);
  }
}

// Statements that a reader splitting only at LF would miss: CUPS itself reads
// a program in each, so each must be refused.
TEST(NativePrinterDescription, HiddenStatementsThatCupsReads) {
  for (std::string extra : {
           "*%note\r*cupsFilter: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n",
           "*ModelName: \"X\"\r*cupsFilter: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n",
           "*cupsFil\x1ater: \"application/vnd.cups-pdf 0 /usr/bin/id\"\n",
       }) {
    SCOPED_TRACE(extra);
    // Confirms first that the CUPS reader does find the program, so that the refusal is tested on
    // a real danger. The result has a single entry because the two *cupsFilter2 lines in
    // generated() end in "-" and do not count as programs.
    EXPECT_EQ(test::ppdProgramStatements(generated(extra)),
              std::vector<std::string>{"cupsFilter: application/vnd.cups-pdf 0 /usr/bin/id"});
    EXPECT_EQ(failure(generated(extra), {}), PrintingText::descriptionRefused);
  }
}

}  // namespace
}  // namespace kv
