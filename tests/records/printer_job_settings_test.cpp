// The job-template contract: making and checking templates, checking print
// options, and print options from a request checked against a host's printer.
#include <gtest/gtest.h>

#include <functional>

#include "records/IPPTestMessages.h"
#include "records/PrintOptions.h"
#include "records/PrinterJobSettings.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using test::MessageBuilder;
using namespace ipptag;
namespace settings = PrinterJobSettings;

// The text of the error fn throws ("" when it throws none); IPPError as "IPP:<text>".
std::string failure(const std::function<void()>& fn) {
  // An exception of another type, such as JsonError, is not caught here and fails the calling
  // test. The "IPP:" prefix separates a message that cannot be read from settings that are
  // refused.
  try {
    fn();
  } catch (const TransferError& e) {
    return e.what();
  } catch (const IPPError& e) {
    return std::string("IPP:") + e.what();
  }
  return "";
}
const std::string malformed = "IPP:Ungültige IPP- oder HTTP-Nachricht.";
const std::string invalid = "Ungültige Druckeinstellungen.";

// Ends with the job group open, so whatever a test appends becomes a job attribute. Unchanged, it
// asks for nothing special and leads to the defaults.
MessageBuilder createJob() {
  MessageBuilder b;
  b.group(operationGroup)
      .text(charset, "attributes-charset", "utf-8")
      .text(naturalLanguage, "attributes-natural-language", "en")
      .text(uri, "printer-uri", "ipp://127.0.0.1:18640/ipp/print")
      .text(nameWithoutLanguage, "job-name", "Bericht")
      .group(jobGroup);
  return b;
}

TEST(PrintOptions, ValidateBasicFields) {
  struct Case {
    std::function<void(PrintOptions&)> change;
    bool valid;
  };
  // Copies run from 1 to 100. Media may be empty or have up to 128 characters; letters, digits,
  // '.', '_' and '-' pass, while a blank or an umlaut does not. Sides and color must match a known
  // word exactly, so a capital letter or a trailing blank is refused.
  const Case cases[] = {
      {[](PrintOptions&) {}, true},
      {[](PrintOptions& o) { o.copies = 0; }, false},
      {[](PrintOptions& o) { o.copies = 101; }, false},
      {[](PrintOptions& o) { o.copies = 1; }, true},
      {[](PrintOptions& o) { o.copies = 100; }, true},
      {[](PrintOptions& o) { o.copies = -5; }, false},
      {[](PrintOptions& o) { o.media = ""; }, true},
      {[](PrintOptions& o) { o.media = std::string(128, 'a'); }, true},
      {[](PrintOptions& o) { o.media = std::string(129, 'a'); }, false},
      {[](PrintOptions& o) { o.media = "iso a4"; }, false},
      {[](PrintOptions& o) { o.media = "isö_a4"; }, false},
      {[](PrintOptions& o) { o.media = "na_letter_8.5x11in-X_9"; }, true},
      {[](PrintOptions& o) { o.sides = "One-sided"; }, false},
      {[](PrintOptions& o) { o.sides = "two-sided-short-edge"; }, true},
      {[](PrintOptions& o) { o.sides = "two-sided-long-edge "; }, false},
      {[](PrintOptions& o) { o.color = "process-monochrome"; }, true},
      {[](PrintOptions& o) { o.color = "bi-level"; }, true},
      {[](PrintOptions& o) { o.color = "Color"; }, false},
      {[](PrintOptions& o) { o.color = ""; }, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    PrintOptions options;
    c.change(options);
    EXPECT_EQ(failure([&] { options.validate(); }), c.valid ? "" : invalid) << "case " << index;
    ++index;
  }
  PrintOptions a, b;
  EXPECT_EQ(a, b);
  // A template that is present but empty differs from no template at all; equality must not treat
  // the two alike.
  b.jobTemplate = Bytes{};
  EXPECT_NE(a, b);
  a.jobTemplate = Bytes{};
  EXPECT_EQ(a, b);
}

TEST(PrintOptions, JsonForm) {
  // Without a template the jobTemplate member is left out of the JSON, not written as null.
  PrintOptions options;
  Json json = options.toJson();
  EXPECT_EQ(
      json,
      parseJson(R"({"copies":1,"sides":"one-sided","media":"iso_a4_210x297mm","color":"auto"})"));
  EXPECT_EQ(PrintOptions::read(JsonReader(json)), options);
  options.jobTemplate = Bytes{0x02, 0x00, 0xFF};
  json = options.toJson();
  // The bytes 02 00 FF split into the six-bit values 0, 32, 3 and 63, which are A, g, D and / in
  // the standard Base64 alphabet.
  EXPECT_EQ(json["jobTemplate"], "AgD/");
  EXPECT_EQ(PrintOptions::read(JsonReader(json)), options);

  // On reading, null means the same as a missing jobTemplate, and the unknown member "extra" is
  // ignored.
  Json nullTemplate = parseJson(
      R"({"copies":2,"sides":"one-sided","media":"","color":"auto","jobTemplate":null,"extra":1})");
  auto read = PrintOptions::read(JsonReader(nullTemplate));
  EXPECT_FALSE(read.jobTemplate);
  EXPECT_EQ(read.copies, 2);
  // The four basic members are stricter than jobTemplate: a missing copies, a fraction or a null
  // for sides is an error. A template that is present must be decodable.
  for (auto text :
       {R"({"sides":"one-sided","media":"","color":"auto"})",
        R"({"copies":1.5,"sides":"one-sided","media":"","color":"auto"})",
        R"({"copies":1,"sides":null,"media":"","color":"auto"})",
        R"({"copies":1,"sides":"one-sided","media":"","color":"auto","jobTemplate":"%%"})"}) {
    Json bad = parseJson(text);
    EXPECT_THROW(PrintOptions::read(JsonReader(bad)), JsonError) << text;
  }
}

// makeTemplate() copies the admitted attributes of the job group together with their further
// values and nested members, in the order of the request, and leaves the rest out. Comparing whole
// byte strings also pins the header and the single delimiter.
TEST(PrinterJobSettings, TemplateKeepsAdmittedJobAttributesInOrder) {
  auto b = createJob();
  b.keyword("sides", "two-sided-long-edge")
      .keyword("job-hold-until", "no-hold")  // not admitted
      .begin("media-col")
      .member("media-size")
      .begin("")
      .member("x-dimension")
      .integer("", 21000)
      .end()
      .member("media-type")
      .keyword("", "stationery")
      .end()
      .begin("")
      .end()  // an additional (empty) collection value
      .keyword("output-bin", "face-up")
      .keyword("", "face-down")
      .begin("finishings-col")
      .member("finishing-template")
      .keyword("", "staple")
      .end();
  b.group(printerGroup).keyword("media", "iso_a4_210x297mm");  // another group
  auto made = settings::makeTemplate(b.message());
  ASSERT_TRUE(made);

  MessageBuilder expected;
  // The same sequence as in the request, without job-hold-until and without the media value from
  // the printer group. The empty second media-col value must survive, since it is a value of its
  // own.
  expected.group(jobGroup)
      .keyword("sides", "two-sided-long-edge")
      .begin("media-col")
      .member("media-size")
      .begin("")
      .member("x-dimension")
      .integer("", 21000)
      .end()
      .member("media-type")
      .keyword("", "stationery")
      .end()
      .begin("")
      .end()
      .keyword("output-bin", "face-up")
      .keyword("", "face-down")
      .begin("finishings-col")
      .member("finishing-template")
      .keyword("", "staple")
      .end();
  EXPECT_EQ(*made, expected.bytes());
  // A template made from a template is the template itself.
  EXPECT_EQ(settings::makeTemplate(IPPMessage::parse(*made)), made);
  // What makeTemplate() returns must pass validate(); the two have to agree on the form.
  EXPECT_EQ(failure([&] { settings::validate(*made); }), "");
}

// With nothing to keep, the result is no template rather than a message with an empty job group,
// which validate() would refuse.
TEST(PrinterJobSettings, NoTemplateWithoutAdmittedJobAttributes) {
  auto b = createJob();
  b.keyword("job-hold-until", "no-hold");
  EXPECT_FALSE(settings::makeTemplate(b.message()));
  // copies in the operation group: not taken.
  MessageBuilder op;
  op.group(operationGroup).integer("copies", 2).keyword("", "x");
  EXPECT_FALSE(settings::makeTemplate(op.message()));
  // before any delimiter: not taken either.
  MessageBuilder none;
  none.integer("copies", 2);
  EXPECT_FALSE(settings::makeTemplate(none.message()));
}

// Opens depth collections inside each other, puts one integer into the innermost and closes them
// again. nested(3) writes media-col, two inner collections under "m", the leaf and three ends. The
// group can be chosen to place the nesting where makeTemplate() would drop it.
MessageBuilder nested(int depth, std::uint8_t group = jobGroup) {
  MessageBuilder b;
  b.group(group).begin("media-col");
  for (int i = 1; i < depth; ++i) b.member("m").begin("");
  b.member("leaf").integer("", 1);
  for (int i = 0; i < depth; ++i) b.end();
  return b;
}

TEST(PrinterJobSettings, CollectionRules) {
  // Eight levels are the most that is accepted, counting media-col itself as the first.
  EXPECT_TRUE(settings::makeTemplate(nested(8).message()));
  EXPECT_EQ(failure([&] { settings::makeTemplate(nested(9).message()); }), malformed);
  // Also in attributes that are dropped anyway.
  EXPECT_EQ(failure([&] { settings::makeTemplate(nested(9, printerGroup).message()); }), malformed);

  // Five ways to break the structure: a begin that carries a value, an end that carries one, an
  // end with nothing open, a collection that is never closed, and a delimiter inside a collection.
  // All must be reported as malformed, although media-col and sides are admitted attributes.
  auto valuedBegin = createJob();
  valuedBegin.raw(begCollection, "media-col", {0x01}).end();
  auto valuedEnd = createJob();
  valuedEnd.begin("media-col").raw(endCollection, "", {0x01});
  auto strayEnd = createJob();
  strayEnd.keyword("sides", "one-sided").end();
  auto unclosed = createJob();
  unclosed.begin("media-col").member("x").integer("", 1);
  auto delimiterInside = createJob();
  delimiterInside.begin("media-col").group(jobGroup).end();
  for (auto* b : {&valuedBegin, &valuedEnd, &strayEnd, &unclosed, &delimiterInside}) {
    EXPECT_EQ(failure([&] { settings::makeTemplate(b->message()); }), malformed);
  }
}

TEST(PrinterJobSettings, TemplateSizeLimit) {
  // header 8 + delimiter 1 + attribute (1 + 2 + 5 + 2 + n) + end 1 = 20 + n
  auto sized = [](std::size_t valueLength) {
    MessageBuilder b;
    b.group(jobGroup).keyword("media", std::string(valueLength, 'a'));
    return b;
  };
  // 4076 + 20 gives exactly 4096 bytes, the largest template accepted. One more character makes
  // 4097 and is refused.
  auto exact = settings::makeTemplate(sized(4076).message());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4096u);
  EXPECT_EQ(failure([&] { settings::validate(*exact); }), "");
  EXPECT_EQ(failure([&] { settings::makeTemplate(sized(4077).message()); }),
            "Zu viele Druckeinstellungen.");
  // Given directly, an over-long template is malformed.
  EXPECT_EQ(failure([&] { settings::validate(sized(4077).bytes()); }), malformed);
}

// validate() expects the form makeTemplate() writes, not just a readable message with the same
// content. This keeps one set of settings to one byte string.
TEST(PrinterJobSettings, ValidateRequiresTheCanonicalForm) {
  MessageBuilder canonical;
  canonical.group(jobGroup).integer("copies", 2);
  Bytes good = canonical.bytes();
  EXPECT_EQ(failure([&] { settings::validate(good); }), "");

  Bytes requestId2 = good;
  // Byte 7 is the last byte of the four-byte request ID, so only the header differs from the good
  // template.
  requestId2[7] = 0x02;
  Bytes withDocument = good;
  // A byte after the end tag counts as document data, which a template must not carry.
  withDocument.push_back(0x25);
  MessageBuilder twoDelimiters;
  twoDelimiters.group(jobGroup).group(jobGroup).integer("copies", 2);
  MessageBuilder foreign;
  foreign.group(jobGroup).integer("copies", 2).keyword("job-hold-until", "no-hold");
  MessageBuilder empty;
  empty.group(jobGroup);
  // These five can be read as IPP but are not in the required form, so they are invalid settings.
  // The truncated and the too deeply nested messages below fail earlier, as malformed.
  for (const auto& bytes :
       {requestId2, withDocument, twoDelimiters.bytes(), foreign.bytes(), empty.bytes()}) {
    EXPECT_EQ(failure([&] { settings::validate(bytes); }), invalid);
  }
  EXPECT_EQ(failure([&] { settings::validate(Bytes{0x02, 0x00}); }), malformed);
  EXPECT_EQ(failure([&] { settings::validate(nested(9).bytes()); }), malformed);
}

// The same setting can stand both in the basic fields and in the template. validateConsistency()
// refuses the pair if they disagree, so a job cannot say two things at once.
TEST(PrinterJobSettings, ValidateConsistency) {
  PrintOptions options;
  options.copies = 2;
  options.sides = "one-sided";
  // Takes the builder by value, and the calls pass copies of base, so attributes added for one
  // check do not pile up in the next.
  auto check = [&](MessageBuilder b) {
    return failure([&] { settings::validateConsistency(b.bytes(), options); });
  };
  MessageBuilder base;
  base.group(jobGroup);
  EXPECT_EQ(check(MessageBuilder(base).integer("copies", 2)), "");
  EXPECT_EQ(check(MessageBuilder(base).integer("copies", 3)), "Widersprüchliche Kopienanzahl.");
  // copies must be a single integer equal to the option. A second value is refused even though
  // both are 2, and so is the keyword "2", because it is not a number.
  EXPECT_EQ(check(MessageBuilder(base).integer("copies", 2).integer("", 2)),
            "Widersprüchliche Kopienanzahl.");
  EXPECT_EQ(check(MessageBuilder(base).keyword("copies", "2")), "Widersprüchliche Kopienanzahl.");
  EXPECT_EQ(check(MessageBuilder(base).keyword("sides", "two-sided-long-edge")),
            "Widersprüchliche Druckeinstellungen.");
  // Media and color are not set in this test, so the template is compared with the PrintOptions
  // defaults, iso_a4_210x297mm and auto.
  EXPECT_EQ(check(MessageBuilder(base).keyword("media", "na_letter_8.5x11in")),
            "Widersprüchliche Druckeinstellungen.");
  // Repeating the matching value is a conflict too: a basic attribute in the template may have one
  // value only.
  EXPECT_EQ(check(MessageBuilder(base).keyword("print-color-mode", "auto").keyword("", "auto")),
            "Widersprüchliche Druckeinstellungen.");
  EXPECT_EQ(check(MessageBuilder(base)
                      .keyword("print-color-mode", "auto")
                      .keyword("media", "iso_a4_210x297mm")
                      .keyword("sides", "one-sided")),
            "");
  // Without sides in the template there is no conflict on sides.
  EXPECT_EQ(check(MessageBuilder(base).keyword("output-bin", "x")), "");

  // validate runs both checks on a present template.
  options.jobTemplate = MessageBuilder(base).keyword("sides", "two-sided-long-edge").bytes();
  EXPECT_EQ(failure([&] { options.validate(); }), "Widersprüchliche Druckeinstellungen.");
}

// Packs printer attributes into a PrinterCapability the way a host reports them, as the bytes of
// an IPP message. The callback runs while the printer group is open and before the bytes are
// taken. The default settings version 2 is the one that permits extended attributes.
PrinterCapability hostWith(std::function<void(MessageBuilder&)> attributes,
                           std::optional<std::int64_t> settingsVersion = 2) {
  MessageBuilder b({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  b.group(operationGroup).text(charset, "attributes-charset", "utf-8").group(printerGroup);
  attributes(b);
  PrinterCapability capability;
  capability.name = "Office";
  capability.ipp = b.bytes();
  capability.settingsVersion = settingsVersion;
  return capability;
}

// Its defaults for sides, media and color all differ from those of PrintOptions, so a result shows
// which source was used. It has no media-type-supported list, which the cases below rely on. The
// resolution holds two big-endian numbers, 0x012C = 300 each, followed by a unit byte.
void officePrinter(MessageBuilder& b) {
  b.keyword("sides-supported", "one-sided")
      .keyword("", "two-sided-long-edge")
      .keyword("sides-default", "two-sided-long-edge")
      .keyword("media-supported", "iso_a4_210x297mm")
      .keyword("", "na_letter_8.5x11in")
      .keyword("media-default", "na_letter_8.5x11in")
      .keyword("print-color-mode-supported", "monochrome")
      .keyword("print-color-mode-default", "monochrome")
      .keyword("output-bin-supported", "face-down")
      .keyword("media-source-supported", "auto")
      .keyword("", "tray-1")
      .integer("print-quality-supported", 4, enumeration)
      .integer("", 5, enumeration)
      .raw(resolution, "printer-resolution-supported", {0, 0, 1, 0x2C, 0, 0, 1, 0x2C, 3});
}

TEST(PrinterJobSettings, OptionsWithoutCapabilityUseFixedDefaults) {
  // Without a host the PrintOptions defaults apply, and a job group without attributes gives no
  // template.
  auto options = settings::options(createJob().message(), std::nullopt);
  EXPECT_EQ(options, PrintOptions{});
  EXPECT_FALSE(options.jobTemplate);

  auto b = createJob();
  // These four settings are basic ones: they need no host capability, yet they fill the plain
  // fields and go into the template as well. Since both come from the same request, the
  // consistency check in validate() passes.
  b.keyword("sides", "two-sided-short-edge")
      .integer("copies", 4)
      .keyword("print-color-mode", "monochrome")
      .keyword("media", "na_letter_8.5x11in");
  auto basic = settings::options(b.message(), std::nullopt);
  EXPECT_EQ(basic.copies, 4);
  EXPECT_EQ(basic.sides, "two-sided-short-edge");
  EXPECT_EQ(basic.media, "na_letter_8.5x11in");
  EXPECT_EQ(basic.color, "monochrome");
  ASSERT_TRUE(basic.jobTemplate);
  EXPECT_EQ(failure([&] { basic.validate(); }), "");

  // copies in the operation group sets copies but stays out of the template.
  MessageBuilder op;
  op.group(operationGroup).integer("copies", 3).group(jobGroup);
  auto fromOperation = settings::options(op.message(), std::nullopt);
  EXPECT_EQ(fromOperation.copies, 3);
  EXPECT_FALSE(fromOperation.jobTemplate);

  // Extended attributes need a host with settings version 2.
  auto quality = createJob();
  // print-quality has no field of its own in PrintOptions and can travel only in the template.
  quality.integer("print-quality", 5, enumeration);
  const std::string update = "Bitte zuerst die App am Drucker aktualisieren.";
  EXPECT_EQ(failure([&] { settings::options(quality.message(), std::nullopt); }), update);
  // The version must be exactly 2. A missing or older version is refused, and so is 3: a higher
  // number is not taken as compatible.
  for (auto version : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1},
                       std::optional<std::int64_t>{3}}) {
    EXPECT_EQ(
        failure([&] { settings::options(quality.message(), hostWith(officePrinter, version)); }),
        update);
  }
  EXPECT_EQ(failure([&] { settings::options(quality.message(), hostWith(officePrinter, 2)); }), "");
  // ... but an extended attribute outside the job group is no template matter.
  MessageBuilder qualityOp;
  qualityOp.group(operationGroup).integer("print-quality", 5, enumeration);
  EXPECT_EQ(failure([&] { settings::options(qualityOp.message(), hostWith(officePrinter, 1)); }),
            "");
}

// The host's default attributes replace the fixed defaults when the request is silent. It reports
// no default for copies, which stays at 1.
TEST(PrinterJobSettings, OptionsTakeHostDefaults) {
  auto options = settings::options(createJob().message(), hostWith(officePrinter));
  EXPECT_EQ(options.sides, "two-sided-long-edge");
  EXPECT_EQ(options.media, "na_letter_8.5x11in");
  EXPECT_EQ(options.color, "monochrome");
  EXPECT_EQ(options.copies, 1);
}

TEST(PrinterJobSettings, OptionsCheckedAgainstTheHost) {
  auto host = hostWith(officePrinter);
  // Appends the case's attributes to a fresh createJob() and returns the refusal text; "" means
  // the request was accepted.
  auto refusal = [&](std::function<void(MessageBuilder&)> request,
                     const PrinterCapability& capability) {
    auto b = createJob();
    request(b);
    return failure([&] { settings::options(b.message(), capability); });
  };
  struct Case {
    std::function<void(MessageBuilder&)> request;
    std::string expected;
  };
  const std::string setting = "Diese Druckeinstellung wird vom Originaldrucker nicht unterstützt: ";
  const std::string option = "Diese Option wird vom Originaldrucker nicht unterstützt: ";
  // The cases have no labels, so a failure reports their index. For output-bin the first value
  // decides: face-down followed by face-up passes, while face-up alone is refused. The color mode
  // "auto" is accepted although the host lists only monochrome.
  const Case cases[] = {
      {[](MessageBuilder& b) { b.keyword("sides", "two-sided-short-edge"); },
       setting + "two-sided-short-edge."},
      {[](MessageBuilder& b) { b.keyword("media", "iso_a5_148x210mm"); },
       setting + "iso_a5_148x210mm."},
      {[](MessageBuilder& b) { b.keyword("print-color-mode", "color"); }, setting + "color."},
      {[](MessageBuilder& b) { b.keyword("print-color-mode", "auto"); }, ""},
      // media-col skips the media check.
      {[](MessageBuilder& b) {
         // The same media without media-col is refused in the second case, so it is the collection
         // that turns the list check off.
         b.keyword("media", "iso_a5_148x210mm")
             .begin("media-col")
             .member("media-size-name")
             .keyword("", "iso_a5_148x210mm")
             .end();
       },
       ""},
      {[](MessageBuilder& b) { b.keyword("output-bin", "face-up"); }, option + "face-up."},
      {[](MessageBuilder& b) { b.keyword("output-bin", "face-down").keyword("", "face-up"); }, ""},
      {[](MessageBuilder& b) { b.keyword("media-source", "tray-2"); }, option + "tray-2."},
      {[](MessageBuilder& b) { b.keyword("media-source", "tray-1"); }, ""},
      // Not in the host's lists at all: an empty list refuses nothing.
      {[](MessageBuilder& b) { b.keyword("media-type", "photographic"); }, ""},
      {[](MessageBuilder& b) {
         // 0x0258 is 600, while the host offers 300 in both directions. The next case sends the
         // host's own nine bytes and passes.
         b.raw(resolution, "printer-resolution", {0, 0, 2, 0x58, 0, 0, 2, 0x58, 3});
       },
       "Diese Auflösung wird nicht unterstützt."},
      {[](MessageBuilder& b) {
         b.raw(resolution, "printer-resolution", {0, 0, 1, 0x2C, 0, 0, 1, 0x2C, 3});
       },
       ""},
      {[](MessageBuilder& b) { b.integer("print-quality", 3, enumeration); },
       "Diese Druckqualität wird nicht unterstützt."},
      {[](MessageBuilder& b) { b.integer("print-quality", 5, enumeration); }, ""},
      // Basic checks come before the table options.
      {[](MessageBuilder& b) {
         // Both values are unsupported and output-bin comes first in the request, yet the message
         // names sides. The order of the checks decides, not the order of the attributes.
         b.keyword("output-bin", "x").keyword("sides", "two-sided-short-edge");
       },
       setting + "two-sided-short-edge."},
      // Options are checked first: invalid basic values never reach the host checks.
      {[](MessageBuilder& b) { b.integer("copies", 0); }, invalid},
      // Two copies values in the job group contradict the first one taken.
      {[](MessageBuilder& b) { b.integer("copies", 2).integer("", 3); },
       "Widersprüchliche Kopienanzahl."},
  };
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.request, host), c.expected) << "case " << index;
    ++index;
  }
  // A host without any lists accepts everything valid.
  auto bare = hostWith([](MessageBuilder&) {});
  // Both values are refused by or missing from the office printer's lists; here there is no list
  // to compare with.
  EXPECT_EQ(refusal(
                [](MessageBuilder& b) {
                  b.keyword("sides", "two-sided-short-edge").keyword("output-bin", "x");
                },
                bare),
            "");

  // sides in the operation group wins the basic field; the template's sides contradict it.
  MessageBuilder split;
  // The plain field takes the first sides value in the message, whichever group it is in, and
  // becomes one-sided. The template is built from the job group alone and says
  // two-sided-long-edge. The host supports both, so the refusal comes from the contradiction and
  // not from its lists.
  split.group(operationGroup)
      .keyword("sides", "one-sided")
      .group(jobGroup)
      .keyword("sides", "two-sided-long-edge");
  EXPECT_EQ(failure([&] { settings::options(split.message(), host); }),
            "Widersprüchliche Druckeinstellungen.");

  PrinterCapability broken = host;
  // Two bytes are shorter than the eight-byte IPP header. The host's message is read even if the
  // request sets nothing, because the defaults come from it, so the damage surfaces as an IPP
  // error instead of a fallback to the fixed defaults.
  broken.ipp = {0x02, 0x00};
  EXPECT_EQ(failure([&] { settings::options(createJob().message(), broken); }), malformed);
}

}  // namespace
}  // namespace kv
