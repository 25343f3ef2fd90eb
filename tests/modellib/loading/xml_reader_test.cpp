// The XML model reader against a recording builder: the builder calls a
// document turns into, the paths that errors carry, the structural errors
// and the cursor behaviour of the forward-only element scanner.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "modellib/xmlreader.h"
#include "xml_recorder.h"

namespace {

using kelmir_test::XmlRecorder;

// What one reading left behind. The recorder is owned through a unique_ptr, so a Reading can be
// returned and assigned, as the cursor tests do, by handing over the pointer while the recorder
// stays where it is. structure(), errors() and calls() show the same recording in three
// selections: expressions and declarations, for instance, turn up in calls() but not in
// structure().
struct Reading {
    std::unique_ptr<XmlRecorder> builder = std::make_unique<XmlRecorder>();
    // Keeps this value where the reader throws before it returns, so a reading that was cut off
    // cannot be taken for one that returned 0.
    int32_t result = 99;
    std::string exception; // what() of the exception that ended the reading

    std::string structure() const { return builder->structure(); }
    std::string errors() const { return builder->errorPlaces(); }
    std::string calls() const { return builder->calls(); }
};

// Runs the reader over a document held in memory. An exception is turned into text instead of
// leaving the function, so a test can still look at the builder calls made before it. throwOn
// names a builder call, such as procState, that shall throw, and must be set before the reading
// starts. Something thrown that is not a std::exception passes through to the test.
Reading read(const std::string& document, const std::string& throwOn = "")
{
    Reading r;
    r.builder->throwOn = throwOn;
    try {
        // The assignment happens only if the call returns, so result and exception cannot both
        // come from the reader. The document is passed as a C string and therefore ends at its
        // first null character.
        r.result = VORN::readXmlModelText(document.c_str(), r.builder.get(), true);
    } catch (const std::exception& e) {
        r.exception = e.what();
    }
    return r;
}

// A document with the given template bodies and the usual surroundings.
std::string nta(const std::string& inside) { return "<nta>" + inside + "</nta>"; }

// Recorded as "process(P); processListEnd", also in documents that declare no template P. A
// document without it ends with the error $Missing_system_tag, so tests about other matters append
// it to keep that error out of their results.
const std::string SYSTEM = "<system>system P;</system>";

TEST(XmlReader, SmallModelInDocumentOrder)
{
    const Reading r =
        read(nta("<declaration>int x;</declaration>"
                 "<template><name>P</name><parameter>int a</parameter>"
                 "<declaration>clock c;</declaration>"
                 "<location id='id0' x='1' y='2'><name x='3'>A</name>"
                 "<label kind='invariant'>c &lt;= 2</label></location>"
                 "<location id='id1'><name>B</name></location>"
                 "<init ref='id0'/>"
                 "<transition><source ref='id0'/><target ref='id1'/>"
                 "<label kind='guard'>c &gt;= 1</label><label kind='assignment'>x = 1</label>"
                 "<nail x='1' y='1'/><nail x='2' y='2'/></transition>"
                 "</template>"
                 "<instantiation>Q = P(1);</instantiation>" +
                 SYSTEM +
                 "<queries><query><formula>A[] true</formula><comment>safe</comment></query>"
                 "</queries>"));
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errors(), "");
    // The numbers after a location name tell whether it has an invariant and an exponential rate:
    // A has the invariant c <= 2, so 1,0, and B has neither, so 0,0. The edge arrives with the ids
    // already resolved to names, with 1 for controllable and SKIP for the action, since the
    // transition sets neither attribute. The nails leave no call here.
    EXPECT_EQ(r.structure(),
              "procBegin(P,1,,); procState(A,1,0); procState(B,0,0); procStateInit(A); "
              "procEdgeBegin(A,B,1,SKIP); procGuard; procUpdate; procEdgeEnd(A,B); procEnd; "
              "process(P); processListEnd; queryBegin; "
              "queryFormula(A[] true,/nta/queries/query[1]/formula); queryComment(safe); "
              "queryEnd; done");
    // The texts went to the parser in document order.
    const std::string calls = r.calls();
    // Comparing positions checks the order. find gives npos, the largest position, for a text that
    // is absent, so the left text of each comparison must have been recorded. The first three
    // comparisons form a chain: global declaration, parameter, start of the template, local
    // declaration.
    EXPECT_LT(calls.find("declVar(x"), calls.find("declParameter(a"));
    EXPECT_LT(calls.find("declParameter(a"), calls.find("procBegin"));
    EXPECT_LT(calls.find("procBegin"), calls.find("declVar(c"));
    EXPECT_LT(calls.find("procEnd"), calls.find("instantiationBegin(Q"));
}

TEST(XmlReader, ErrorsCarryThePathOfTheirElement)
{
    // A syntax error in the second label of the third location of the second
    // template, and one in the first message of a scenario.
    const std::string loc = "<location id='%'><label kind='invariant'>true</label></location>";
    // Builds a location whose second label is the one that gets parsed. The comments label in
    // front of it is there to push the count, so that a wrong index shows up as label[1] instead
    // of label[2].
    auto location = [&](const std::string& id, const std::string& second) {
        return "<location id='" + id + "'><label kind='comments'>x</label>" +
               "<label kind='invariant'>" + second + "</label></location>";
    };
    const Reading r =
        read(nta("<template><name>P</name>" + location("a", "true") +
                 "<init ref='a'/></template>"
                 "<template><name>Q</name>" +
                 location("b1", "true") + location("b2", "true") + location("b3", "x > > 1") +
                 "<init ref='b1'/></template>"
                 "<lsc><name>S</name><type>Universal</type><mode>permissive</mode>"
                 "<instance id='i1'><name>P</name></instance>"
                 "<instance id='i2'><name>Q</name></instance>"
                 "<message><source ref='i1'/><target ref='i2'/><lsclocation>1</lsclocation>"
                 "<label kind='message'>c ! !</label></message></lsc>" +
                 SYSTEM));
    EXPECT_EQ(r.exception, "");
    // Lines count from 1 and columns from 0. In "x > > 1" the second > stands at column 4, hence
    // 1:4. In "c ! !" the first exclamation mark, at column 2, is already unexpected. Elements are
    // numbered from 1 among those of the same name, and the path calls an lsc element lscTemplate,
    // counted apart from the templates.
    EXPECT_EQ(r.errors(),
              "$syntax_error: $unexpected T_GT@/nta/template[2]/location[3]/label[2]:1:4; "
              "$syntax_error: $unexpected T_EXCLAM@/nta/lscTemplate[1]/message[1]/label[1]:1:2");
}

TEST(XmlReader, RootProjectIsReadLikeNta)
{
    // Without a system the walk ends at the first element it cannot use.
    const Reading r = read("<project><declaration>int x;</declaration><queries/></project>");
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "$Missing_system_tag@/project:1:0");
    EXPECT_EQ(r.structure(), "done");
}

// ---- broken documents ----

struct BrokenDocumentCase {
    // Describes the case and also becomes the test name. Two descriptions must therefore still
    // differ after their blanks and signs are replaced by underscores, because googletest wants
    // unique names.
    const char* what;
    std::string document;
    std::string exception; // text of the exception that ends the reading
    std::string errors;    // errors reported through the builder before that
};

class BrokenDocument : public testing::TestWithParam<BrokenDocumentCase> {};

// The exception and the errors are compared as whole texts, so a change of wording in the reader
// shows up here as a failure.
TEST_P(BrokenDocument, EndsWithItsError)
{
    const BrokenDocumentCase& b = GetParam();
    const Reading r = read(b.document);
    EXPECT_EQ(r.exception, b.exception);
    EXPECT_EQ(r.errors(), b.errors);
}

// Leaves nta and template open: whoever appends to it must close both, unless the point is a
// document that stops early. It starts with the five characters of <nta>, which one test below
// cuts off to put a declaration in front of the template.
const std::string TEMPLATE_HEAD = "<nta><template><name>P</name>";

// The cases show two ways to fail. A broken reference, an unknown element or a required part that
// is absent ends the reading with an exception. A lacking system or initial location is reported
// to the builder and the reading returns. Some documents, such as the one for "init naming no id",
// never close nta: the reader moves forward only and meets the bad reference before it could
// notice the end.
INSTANTIATE_TEST_SUITE_P(
    XmlReader, BrokenDocument,
    testing::Values(
        BrokenDocumentCase{"unknown element inside a location",
                           TEMPLATE_HEAD + "<location id='a'><graphics/></location>" +
                               "</template></nta>",
                           "Unknown tag in XML file", ""},
        BrokenDocumentCase{"unknown element after the system", nta(SYSTEM + "<extra/>"),
                           "Unknown tag in XML file", ""},
        // The reason libxml2 gives, where it found one, unless it misleads:
        // the pull reader calls a document without elements empty and one
        // cut short one with extra content.
        BrokenDocumentCase{"empty document", " \n",
                           "The document is empty: a model is an XML document whose root "
                           "element is nta",
                           ""},
        BrokenDocumentCase{"text without elements", "hello\n",
                           "The document holds no XML element: a model is an XML document "
                           "whose root element is nta",
                           ""},
        BrokenDocumentCase{"root never closed", "<nta>\n",
                           "The document ends before the element nta is closed: its end tag "
                           "</nta> is missing",
                           ""},
        BrokenDocumentCase{"cut inside a template",
                           "<!-- <a> --><nta><declaration>int x;</declaration><template>"
                           "<name>P</name><location id='a'/>",
                           "The document ends before the element template is closed: its end "
                           "tag </template> is missing",
                           ""},
        BrokenDocumentCase{"two roots", "<nta></nta><nta></nta>",
                           "XML line 1: Extra content at the end of the document", ""},
        // A document that ends where the walk still looks for the elements
        // in front of the system lacks the system.
        BrokenDocumentCase{"empty root", "<nta/>", "", "$Missing_system_tag@/nta:1:0"},
        BrokenDocumentCase{"only a declaration", nta("<declaration>int x;</declaration>"), "",
                           "$Missing_system_tag@/nta:1:0"},
        BrokenDocumentCase{"template without init at the end",
                           TEMPLATE_HEAD + "<location id='a'><name>A</name></location>"
                                           "</template></nta>",
                           "",
                           "$Missing_initial_location@/nta/template[1]:1:0; "
                           "$Missing_system_tag@/nta:1:0"},
        BrokenDocumentCase{"truncated document",
                           TEMPLATE_HEAD +
                               "<location id='a'><name>A</name></location><init ref='a'/>"
                               "<transition><source ref='a'/><tar",
                           "XML line 1: Couldn't find end of Start Tag tar", ""},
        BrokenDocumentCase{"wrong root", "<template><name>P</name></template>",
                           "Missing nta or project element", ""},
        BrokenDocumentCase{"edge source without ref",
                           TEMPLATE_HEAD + "<location id='a'/><init ref='a'/>"
                                           "<transition><source/><target ref='a'/></transition>"
                                           "</template></nta>",
                           "Missing reference: the source has no \"ref\" attribute", ""},
        BrokenDocumentCase{"edge target naming no id",
                           TEMPLATE_HEAD +
                               "<location id='a'/><init ref='a'/>"
                               "<transition><source ref='a'/><target ref='zz'/></transition>"
                               "</template></nta>",
                           "Missing reference: no location or branch point has the id \"zz\"", ""},
        BrokenDocumentCase{"init naming no id",
                           TEMPLATE_HEAD + "<location id='a'/><init ref='b'/></template>",
                           "Missing reference: no location has the id \"b\"", ""},
        BrokenDocumentCase{"anchor naming no id",
                           nta("<lsc><name>S</name><instance id='i'><name>P</name></instance>"
                               "<condition><anchor instanceid='j'/></condition></lsc>"),
                           "Missing reference: no instance has the id \"j\"", ""},
        BrokenDocumentCase{"edge without target",
                           TEMPLATE_HEAD +
                               "<location id='a'/><init ref='a'/>"
                               "<transition><source ref='a'/><label kind='guard'>true</label>"
                               "</transition></template></nta>",
                           "Missing target element", ""},
        BrokenDocumentCase{"location without id",
                           TEMPLATE_HEAD + "<location><name>A</name></location></template></nta>",
                           "Missing id attribute", ""},
        BrokenDocumentCase{"init without ref",
                           TEMPLATE_HEAD + "<location id='a'/><init/></template>" + SYSTEM +
                               "</nta>",
                           "", "$Missing_initial_location@/nta/template[1]:1:0"},
        BrokenDocumentCase{"template without init",
                           TEMPLATE_HEAD + "<location id='a'/></template>" + SYSTEM + "</nta>", "",
                           "$Missing_initial_location@/nta/template[1]:1:0"},
        BrokenDocumentCase{
            "label with a syntax error",
            TEMPLATE_HEAD +
                "<location id='a'/><init ref='a'/>"
                "<transition><source ref='a'/><target ref='a'/>"
                "<label kind='guard'>x &gt; </label></transition></template>" +
                SYSTEM + "</nta>",
            "", "$syntax_error: $unexpected $end@/nta/template[1]/transition[1]/label[1]:1:3"},
        BrokenDocumentCase{"text through a comment element",
                           nta("<system><comment>c</comment>system P;</system>"),
                           "XPath is corrupted", ""},
        BrokenDocumentCase{"message without location",
                           nta("<lsc><name>S</name><instance id='i'><name>P</name></instance>"
                               "<message><source ref='i'/><target ref='i'/></message></lsc>" +
                               SYSTEM),
                           "Missing LSC location", ""},
        BrokenDocumentCase{
            "message with an empty location",
            nta("<lsc><name>S</name><instance id='i'><name>P</name></instance>"
                "<message><source ref='i'/><target ref='i'/><lsclocation/></message></lsc>"),
            "Missing LSC location", ""},
        BrokenDocumentCase{"lsclocation of -1",
                           nta("<lsc><name>S</name><instance id='i'><name>P</name></instance>"
                               "<message><source ref='i'/><target ref='i'/>"
                               "<lsclocation> -1</lsclocation></message></lsc>"),
                           "Missing LSC location", ""},
        BrokenDocumentCase{"condition without anchor",
                           nta("<lsc><name>S</name><condition><lsclocation>1</lsclocation>"
                               "<temperature>hot</temperature></condition></lsc>"),
                           "Missing anchor element", ""},
        BrokenDocumentCase{"condition without temperature",
                           nta("<lsc><name>S</name><instance id='i'><name>P</name></instance>"
                               "<condition><anchor instanceid='i'/><lsclocation>1</lsclocation>"
                               "<label kind='condition'>true</label></condition></lsc>"),
                           "Missing temperature", ""}),
    [](const testing::TestParamInfo<BrokenDocumentCase>& info) {
        // googletest takes only letters, digits and underscores in the name of a parameterised
        // test, so everything else becomes an underscore: "lsclocation of -1" turns into
        // "lsclocation_of__1".
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            // The cast is needed because isalnum is undefined for a negative char value.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// ---- entities ----

std::string laughs(int levels)
{
    // Builds the start of a document type whose entities nest the given number of levels. The
    // internal subset is left open on purpose: the caller closes it with "]>" or first adds more
    // declarations, as the attribute default case does.
    std::string dtd = "<!DOCTYPE nta [<!ENTITY l0 'lollollollollollollollollollol'>";
    for (int i = 1; i <= levels; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        // Level i consists of ten references to level i - 1, so the length grows tenfold with each
        // level. Twelve levels would expand to 10^12 copies of l0 from a document type of a few
        // hundred characters, which is why expanding first and checking later is no option.
        for (int j = 0; j < 10; ++j) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    return dtd;
}

TEST(XmlReader, NestedEntitiesFailFastWhereverTheyAreUsed)
{
    // Must name the highest level that laughs(12) declares.
    const std::string top = "&l12;";
    // The same refusal has to come from four places. In the attribute default case no location
    // element ever uses the default, so the declaration alone must be enough. In the last case
    // &#38; becomes an ampersand when the value of p is read, so b is declared through p as four
    // references to a. Its expansion is short, which shows that the nesting itself is refused and
    // not the size.
    const std::string documents[] = {
        // in an attribute value
        laughs(12) + "]><nta><template><location id='" + top + "'/></template></nta>",
        // in an attribute default
        laughs(12) + "<!ATTLIST location id CDATA '" + top + "'>]><nta/>",
        // in element content
        laughs(12) + "]><nta><declaration>" + top + "</declaration></nta>",
        // declared through a parameter entity, with the ampersand as a
        // character reference
        "<!DOCTYPE nta [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaa'>"
        "<!ENTITY % p \"<!ENTITY b '&#38;a;&#38;a;&#38;a;&#38;a;'>\">%p;]>"
        "<nta><location id='&b;'/></nta>",
    };
    for (const std::string& document : documents) {
        // steady_clock is not moved by changes of the system time, so the measured span cannot
        // jump.
        const auto start = std::chrono::steady_clock::now();
        const Reading r = read(document);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exception, "Nested entities are not allowed in XML document") << document;
        // Not even the closing "done" is recorded: the refusal comes before the builder gets any
        // structural call, although the third document places the entity inside a declaration that
        // is otherwise well formed.
        EXPECT_EQ(r.structure(), "");
        // The bound is wide enough for a slow machine but far below what an expansion of this size
        // would take. It fails a reader that gives the right message only after doing the work.
        EXPECT_LT(seconds, 1.0);
    }
}

TEST(XmlReader, ReferencesToABigEntityFailFast)
{
    // This entity holds no reference, so the rule about nesting does not apply and a limit on the
    // total expansion has to catch it. 10,000 references to 100,000 characters make 10^9
    // characters, from a document of about 150,000.
    const std::string dtd = "<!DOCTYPE nta [<!ENTITY big '" + std::string(100000, 'x') + "'>]>";
    std::string references;
    for (int i = 0; i < 10000; ++i) references += "&big;";
    const std::string documents[] = {
        dtd + "<nta><template><location id='" + references + "'/></template></nta>",
        dtd + "<nta><declaration>" + references + "</declaration></nta>",
    };
    for (const std::string& document : documents) {
        const auto start = std::chrono::steady_clock::now();
        const Reading r = read(document);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exception, "Entity references expand too much in XML document");
        EXPECT_EQ(r.structure(), "");
        EXPECT_LT(seconds, 1.0);
    }
}

TEST(XmlReader, EndlessRecoveryGivesUp)
{
    // Every pair of hyphens in a comment is an error that copies the comment
    // read so far: recovering from all of them would take hours.
    const std::string hyphens(400000, '-');
    // exception differs between the cases because the reading is given up at different points:
    // either libxml2's first error is passed on with its line, or the count of errors is what ends
    // it.
    struct Case {
        std::string document;
        const char* exception;
    };
    const Case cases[] = {
        // libxml2's first error is what the client hears
        {"<nta><!--" + hyphens + " --></nta>", "XML line 1: Double hyphen within comment"},
        // the same behind an entity declaration, which the guard reads too
        {"<!DOCTYPE nta [<!ENTITY e 'x'>]><nta><!--" + hyphens + " --></nta>",
         "Too many errors in XML document"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Reading r = read(c.document);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exception, c.exception);
        EXPECT_LT(seconds, 2.0);
    }
}

TEST(XmlReader, OversizedMarkupIsRefusedFast)
{
    // Large enough to go beyond what the reader accepts as one piece of markup. The same string
    // serves as comment, CDATA section, processing instruction, attribute value, element name and
    // entity value, so each kind is shown to be subject to the limit.
    const std::string big(9000000, 'c');
    const std::string documents[] = {
        "<nta><!--" + big + "--></nta>",
        "<nta><declaration><![CDATA[" + big + "]]></declaration></nta>",
        "<nta><?pi " + big + "?></nta>",
        "<nta><template><location id='" + big + "'/></template></nta>",
        "<nta><" + big + "/></nta>",
        "<!DOCTYPE nta [<!ENTITY e '" + big + "'>]><nta/>",
        "<nta><template a='1' ", // a tag that runs to the end
    };
    for (const std::string& document : documents) {
        // The last entry holds only the beginning of a tag and gets its long rest here. It is
        // recognised by its address in the array, so the index 6 must change when entries are
        // added in front of it. Since one branch is a sum, the conditional yields a temporary for
        // both, and binding it to the const reference keeps it alive until the end of the
        // iteration.
        const std::string& d = &document == &documents[6] ? document + big : document;
        const auto start = std::chrono::steady_clock::now();
        const Reading r = read(d);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The message shows just the first 40 characters, enough to tell the cases apart without
        // printing nine million.
        EXPECT_EQ(r.exception, "Markup too large in XML document") << d.substr(0, 40);
        EXPECT_LT(seconds, 1.0);
    }
    // Text of the same size is read as it comes.
    const Reading r = read("<nta><declaration>/*" + big +
                           "*/ int x;</declaration>"
                           "<system>system P;</system></nta>");
    EXPECT_EQ(r.exception, "");
    // x is declared behind the long block comment, so this call proves that the parser received
    // the text to its end and not merely its beginning.
    EXPECT_NE(r.calls().find("declVar(x,0)"), std::string::npos);
}

TEST(XmlReader, PlainEntitiesAreStillAccepted)
{
    // An entity without references is harmless, also inside attributes.
    const Reading r =
        read("<!DOCTYPE nta [<!ENTITY name 'A'><!ENTITY amp2 'x &amp; y'>]>"
             "<nta><template><name>P</name><location id='&name;'/><init ref='&name;'/>"
             "</template>" +
             SYSTEM + "</nta>");
    // amp2 is declared but not used. Its value refers to the predefined entity amp, and that must
    // not count as nesting, or harmless documents of this kind would be refused.
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "");
    // The location has no name element, so its id serves with an underscore in front. The entity
    // is expanded both in the id and in the ref, otherwise the init could not find _A.
    EXPECT_EQ(r.structure(), "procBegin(P,1,,); procState(_A,0,0); procStateInit(_A); procEnd; "
                             "process(P); processListEnd; done");
}

TEST(XmlReader, ExternalEntitiesAreNeverOpened)
{
    // The path goes into two places below, the external subset of the document type and the entity
    // ext, so opening the file for either of them would be noticed. TempDir ends in a separator,
    // which is why the file name follows directly.
    const std::string file = testing::TempDir() + "xml_reader_external.txt";
    {
        // The stream lives in its own block so that it is flushed and closed before the reading.
        // With the text still in the buffer, "leaked" could be absent from the calls even if the
        // reader had opened the file.
        std::ofstream out(file);
        out << "int leaked;";
    }
    const Reading r =
        read("<!DOCTYPE nta SYSTEM 'file://" + file + "' [<!ENTITY ext SYSTEM 'file://" + file +
             "'>]><nta><declaration>&ext;</declaration>" + SYSTEM + "</nta>");
    std::remove(file.c_str());
    EXPECT_EQ(r.exception, "");
    // calls() is searched rather than structure(), since a variable declared in the text would
    // show up only there.
    EXPECT_EQ(r.calls().find("leaked"), std::string::npos) << r.calls();
    // Left out without a word, the reference would change the text.
    EXPECT_EQ(r.errors(), "External entity not read: &ext;@/nta/declaration:1:0");
    // The declaration consists of nothing but the reference. It is reported at the start of that
    // text, and the system behind it is still read.
    EXPECT_EQ(r.structure(), "process(P); processListEnd; done");
}

// ---- names ----

TEST(XmlReader, LocationNamesAreIdentifiersOrTheId)
{
    // name is the markup put inside the location, declared the name the builder must receive, and
    // error the expected message with a gap after the @ that the loop fills with the path. A name
    // that is refused is reported, and the location falls back to its id with an underscore, here
    // _L, so references to it go on working.
    struct Case {
        const char* name;
        const char* declared;
        const char* error; // with its column in the name text
    } cases[] = {
        {"<name> A_1#$ </name>", "A_1#$", ""},
        {"", "_L", ""},
        {"<name/>", "_L", ""},
        {"<name>sup</name>", "_L", "$Keywords_are_not_allowed_here@:0"},
        {"<name>int</name>", "_L", "$Keywords_are_not_allowed_here@:0"},
        {"<name>   </name>", "_L", ""}, // blank text is no text node
        {"<name> 1a</name>", "_L", "Invalid identifier@:0"},
        {"<name>a b</name>", "_L", "Invalid identifier@:0"},
        {"<name>a-b</name>", "_L", "Invalid identifier@:0"},
    };
    for (const Case& c : cases) {
        const Reading r = read(TEMPLATE_HEAD + "<location id='L'>" + c.name +
                               "</location><init ref='L'/></template>" + SYSTEM + "</nta>");
        EXPECT_EQ(r.exception, "");
        // The location is sought within the structure because the calls for the template and the
        // system surround it. In the first case the blanks around A_1#$ are gone, while # and $
        // are accepted as part of the identifier.
        EXPECT_NE(r.structure().find(std::string("procState(") + c.declared + ",0,0)"),
                  std::string::npos)
            << c.name << ": " << r.structure();
        std::string expected = c.error;
        if (!expected.empty()) {
            // Puts the path between the @ and the column: "Invalid identifier@:0" becomes "Invalid
            // identifier@/nta/template[1]/location[1]/name:1:0". The column stays 0 for " 1a" as
            // well, although a blank stands in front of the digit. The test for an empty error
            // keeps find from being used where there is no @.
            expected.insert(expected.find("@") + 1, "/nta/template[1]/location[1]/name:1");
        }
        EXPECT_EQ(r.errors(), expected) << c.name;
    }
}

TEST(XmlReader, InstanceNamesAreRawButNoKeywords)
{
    const Reading r = read(nta("<lsc><name>S</name>"
                               "<instance id='a'><name>int</name></instance>"
                               "<instance id='b'></instance>"
                               "<instance id='c'><name> P(1) </name></instance></lsc>"));
    // The document has no system; the walk looks for it to the end.
    EXPECT_EQ(r.exception, "");
    EXPECT_NE(r.errors().find("$Missing_system_tag@/nta:1:0"), std::string::npos) << r.errors();
    const std::string calls = r.calls();
    // Unlike the name of a location, the name of an instance may carry arguments. P(1) with blanks
    // around it reaches the builder as a name, an expression and an end, where a location with
    // such a name would be given its id instead.
    EXPECT_NE(calls.find("instanceNameBegin(P); exprNar(1); instancNameEnd(P,1)"),
              std::string::npos)
        << calls;
    // Comparing the position with 0 demands that the errors start with this text: first the
    // keyword used as name of instance a, then the absent name of instance b. The lacking system
    // comes later, which the check above leaves open.
    EXPECT_EQ(r.errors().find("$Keywords_are_not_allowed_here@/nta/lscTemplate[1]/instance[1]/"
                              "name:1:0; $Instance_name_is_required"),
              0u)
        << r.errors();
}

// ---- locations ----

TEST(XmlReader, LocationLabelsAndFlags)
{
    // body is what follows the name inside the location, calls what must come directly after
    // procBegin. An invariant with a syntax error or without text leaves its flag at 0, and so do
    // a comments label and a label without kind.
    struct Case {
        const char* body;
        const char* calls;
    } cases[] = {
        {"<label kind='invariant'>x &lt; 1</label><label kind='exponentialrate'>3</label>",
         "procState(A,1,1)"},
        {"<label kind='invariant'>x &lt; &lt;</label>", "procState(A,0,0)"},
        {"<label kind='exponentialrate'>2</label>", "procState(A,0,1)"},
        {"<label kind='comments'>x &lt; 1</label><label>y</label><label kind='invariant'/>",
         "procState(A,0,0)"},
        {"<urgent/><committed/>", "procState(A,0,0); procStateCommit(A); procStateUrgent(A)"},
        {"<committed/><urgent/>", "procState(A,0,0); procStateCommit(A)"},
        {"<urgent/>", "procState(A,0,0); procStateUrgent(A)"},
    };
    for (const Case& c : cases) {
        const Reading r = read(TEMPLATE_HEAD + "<location id='L'><name>A</name>" + c.body +
                               "</location><init ref='L'/></template>" + SYSTEM + "</nta>");
        const std::string s = r.structure();
        // rfind with start position 0 can match only at the very beginning, so this is a test for
        // a prefix. The closing "; proc" stands for the next template call, procStateInit(A) where
        // the init is found.
        EXPECT_EQ(s.rfind(std::string("procBegin(P,1,,); ") + c.calls + "; proc", 0), 0u)
            << c.body << ": " << s;
    }
}

TEST(XmlReader, RateBeforeInvariantKeepsDocumentOrderOnTheStack)
{
    const Reading r = read(TEMPLATE_HEAD +
                           "<location id='L'><label kind='exponentialrate'>7</label>"
                           "<label kind='invariant'>x</label></location><init ref='L'/>"
                           "</template>" +
                           SYSTEM + "</nta>");
    const std::string calls = r.calls();
    // The flags of procState are 1,1 whichever label comes first, so they do not tell the builder
    // the order. Here the rate 7 is evaluated before the invariant x, and a builder that takes
    // expressions off a stack has to reckon with that.
    EXPECT_LT(calls.find("exprNar(7)"), calls.find("exprId(x)"));
    EXPECT_NE(calls.find("procState(_L,1,1)"), std::string::npos);
}

TEST(XmlReader, IdsResolveToTheLastElementWithThatId)
{
    const Reading r = read(TEMPLATE_HEAD +
                           "<location id='a'><name>First</name></location>"
                           "<location id='a'><name>Second</name></location>"
                           "<branchpoint id='b'/><init ref='a'/>"
                           "<transition><source ref='a'/><target ref='b'/></transition>"
                           "</template>"
                           "<template><name>Q</name><init ref='a'/></template>" +
                           SYSTEM + "</nta>");
    EXPECT_EQ(r.exception, "");
    // Both locations with the id a are declared, but the later one takes over the id, so init and
    // edge go to Second. Ids are also kept from one template to the next: Q has no location at
    // all, and its init still finds Second from P. The branch point has no name and becomes _b.
    EXPECT_EQ(r.structure(),
              "procBegin(P,1,,); procState(First,0,0); procState(Second,0,0); "
              "procBranchpoint(_b); procStateInit(Second); procEdgeBegin(Second,_b,1,SKIP); "
              "procEdgeEnd(Second,_b); procEnd; procBegin(Q,1,,); procStateInit(Second); "
              "procEnd; process(P); processListEnd; done");
}

// ---- edges ----

TEST(XmlReader, TransitionAttributesAndLabels)
{
    // The three full transitions check the controllable attribute: without it an edge counts as
    // controllable, as the other tests show, but once it is given the value must be exactly true.
    // False and True with a capital letter both give 0. The empty transition in front leaves no
    // call and does not stop the ones after it.
    const Reading r = read(TEMPLATE_HEAD +
                           "<location id='a'/><init ref='a'/>"
                           "<transition/>"
                           "<transition controllable='false' action='go'>"
                           "<source ref='a'/><target ref='a'/>"
                           "<label kind='select'>i : int[0,1]</label>"
                           "<label kind='synchronisation'>c!</label>"
                           "<label kind='probability'>2</label>"
                           "<label kind='comments'>free text</label>"
                           "<label kind='invariant'>x</label></transition>"
                           "<transition controllable='True'><source ref='a'/><target ref='a'/>"
                           "</transition>"
                           "<transition controllable='true'><source ref='a'/><target ref='a'/>"
                           "</transition></template>" +
                           SYSTEM + "</nta>");
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "");
    // select, synchronisation and probability each have a call of their own, in document order
    // between procEdgeBegin and procEdgeEnd. The comments label has none. The action "go" is
    // passed on, and SKIP stands in where the attribute is absent.
    EXPECT_EQ(r.structure(), "procBegin(P,1,,); procState(_a,0,0); procStateInit(_a); "
                             "procEdgeBegin(_a,_a,0,go); procSelect(i); procSync(1); procProb; "
                             "procEdgeEnd(_a,_a); "
                             "procEdgeBegin(_a,_a,0,SKIP); procEdgeEnd(_a,_a); "
                             "procEdgeBegin(_a,_a,1,SKIP); procEdgeEnd(_a,_a); procEnd; "
                             "process(P); processListEnd; done");
    // The invariant label on the edge was parsed as an invariant: no guard.
    EXPECT_NE(r.calls().find("exprId(x)"), std::string::npos);
}

// ---- texts split by markup ----

struct SplitTextCase {
    // Used unchanged as the name of the test, so it may hold only letters and digits, unlike the
    // descriptions in the table of broken documents.
    const char* name;
    std::string document;
    // Compared with the texts handed to the parser, not with the calls, so a text delivered in two
    // pieces fails even if both pieces could be parsed.
    std::string text;   // the text the parser must receive whole
    std::string errors; // with their places in that text
};

class SplitText : public testing::TestWithParam<SplitTextCase> {};

TEST_P(SplitText, ReachesTheParserWhole)
{
    const Reading r = read(GetParam().document);
    EXPECT_EQ(r.exception, "");
    // The recorder collects every text the parser was given, "system P;" among them, so the
    // expected one may stand at any position.
    const std::vector<std::string>& texts = r.builder->texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), GetParam().text), texts.end())
        << testing::PrintToString(texts);
    EXPECT_EQ(r.errors(), GetParam().errors);
}

// A template whose one edge has the label, in a document with the doctype.
std::string edgeLabel(const std::string& kind, const std::string& content,
                      const std::string& doctype = "")
{
    // The document type has to come first, in front of the root element that TEMPLATE_HEAD opens.
    // With one template, one transition and one label, errors in the label carry the path
    // GUARD_PATH whatever the kind is.
    return doctype + TEMPLATE_HEAD + "<location id='a'/><init ref='a'/>" +
           "<transition><source ref='a'/><target ref='a'/><label kind='" + kind + "'>" + content +
           "</label></transition></template>" + SYSTEM + "</nta>";
}

// Wraps the text as the declaration of the model, so that its errors carry the path
// /nta/declaration.
std::string globalDeclaration(const std::string& content)
{
    return "<nta><declaration>" + content + "</declaration>" + SYSTEM + "</nta>";
}

const std::string GUARD_PATH = "/nta/template[1]/transition[1]/label[1]";

// Blanks on both sides of removed markup stay, hence the two blanks in "w == 0  && v == 5". The
// places can be counted in the joined text: the line break inside the comment of
// SyntaxErrorAfterAComment does not count, the one after && does, and the second > of "v > > 1" is
// at column 4, giving 2:4. In "int v; int int;" the last int starts at column 11.
INSTANTIATE_TEST_SUITE_P(
    XmlReader, SplitText,
    testing::Values(
        SplitTextCase{"CommentInGuard", edgeLabel("guard", "w == 0 <!-- c --> &amp;&amp; v == 5"),
                      "w == 0  && v == 5", ""},
        SplitTextCase{"ProcessingInstructionInGuard",
                      edgeLabel("guard", "w == 0 <?x y?> &amp;&amp; v == 5"), "w == 0  && v == 5",
                      ""},
        SplitTextCase{"CommentInUpdate", edgeLabel("assignment", "v = 1 <!-- c -->, w = 9"),
                      "v = 1 , w = 9", ""},
        SplitTextCase{"CommentFirst", edgeLabel("guard", "<!-- c -->x &gt; 1"), "x > 1", ""},
        // Markup between two letters joins them, as in any XML text.
        SplitTextCase{"CommentInsideAName", edgeLabel("guard", "ab<!---->cd == 1"), "abcd == 1",
                      ""},
        SplitTextCase{
            "CdataAroundAComment",
            edgeLabel("guard", "<![CDATA[w < 1]]><!-- c --> &amp;&amp; <![CDATA[v > 2]]>"),
            "w < 1 && v > 2", ""},
        SplitTextCase{"CharacterReferences", edgeLabel("guard", "v &#61;= 1 &#x26;&#x26; w"),
                      "v == 1 && w", ""},
        SplitTextCase{"InternalEntity",
                      edgeLabel("guard", "w == 0 &amp;&amp; &g; &amp;&amp; x",
                                "<!DOCTYPE nta [<!ENTITY g 'v == 5'>]>"),
                      "w == 0 && v == 5 && x", ""},
        SplitTextCase{"ExternalEntity",
                      edgeLabel("guard", "w == 7 &ext; &amp;&amp; v",
                                "<!DOCTYPE nta [<!ENTITY ext SYSTEM 'file:///nonexistent'>]>"),
                      "w == 7  && v", "External entity not read: &ext;@" + GUARD_PATH + ":1:0"},
        SplitTextCase{"CommentInDeclaration", globalDeclaration("int v;<!-- c --> int w;"),
                      "int v; int w;", ""},
        SplitTextCase{"ProcessingInstructionInDeclaration",
                      globalDeclaration("int v;<?x y?>\nint w;"), "int v;\nint w;", ""},
        // An error after the markup points into the text as joined: the
        // line and column of what the parser received.
        SplitTextCase{"SyntaxErrorAfterAComment",
                      edgeLabel("guard", "w == 0 <!-- a\nb --> &amp;&amp;\nv &gt; &gt; 1"),
                      "w == 0  &&\nv > > 1",
                      "$syntax_error: $unexpected T_GT@" + GUARD_PATH + ":2:4"},
        SplitTextCase{"SyntaxErrorAfterAnEntity",
                      edgeLabel("guard", "&g; &gt; &gt; 1", "<!DOCTYPE nta [<!ENTITY g 'v'>]>"),
                      "v > > 1", "$syntax_error: $unexpected T_GT@" + GUARD_PATH + ":1:4"},
        SplitTextCase{"SyntaxErrorAfterAProcessingInstructionInADeclaration",
                      globalDeclaration("int v;<?x y?> int int;"), "int v; int int;",
                      "$syntax_error: $unexpected T_INT@/nta/declaration:1:11"}),
    [](const testing::TestParamInfo<SplitTextCase>& info) { return std::string(info.param.name); });

TEST(XmlReader, NamesAndQueriesAreReadAcrossComments)
{
    const Reading r = read("<nta><template><name>P<!-- c --></name>"
                           "<location id='a'><name><!-- c -->A</name></location><init ref='a'/>"
                           "</template>" +
                           SYSTEM +
                           "<queries><query><formula>E&lt;&gt; <!-- c -->P.A</formula>"
                           "<comment>reach<?x y?>able</comment></query></queries></nta>");
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "");
    // The comment stands behind the name P, in front of the name A and within the formula, and the
    // processing instruction cuts "reachable" in two. Names, formulas and query comments do not go
    // through the label parser, so their joining needs a check of its own.
    EXPECT_EQ(r.structure(), "procBegin(P,1,,); procState(A,0,0); procStateInit(A); procEnd; "
                             "process(P); processListEnd; queryBegin; "
                             "queryFormula(E<> P.A,/nta/queries/query[1]/formula); "
                             "queryComment(reachable); queryEnd; done");
}

TEST(XmlReader, TextOfBlanksAndCommentsIsNoText)
{
    // As before, a label or declaration of blanks alone is not parsed.
    const Reading r =
        read("<nta><declaration> <!-- c --> </declaration>" + TEMPLATE_HEAD.substr(5) +
             "<location id='a'/><init ref='a'/><transition><source ref='a'/>"
             "<target ref='a'/><label kind='guard'> <!-- c --> </label>"
             "</transition></template>" +
             SYSTEM + "</nta>");
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "");
    EXPECT_EQ(r.structure(), "procBegin(P,1,,); procState(_a,0,0); procStateInit(_a); "
                             "procEdgeBegin(_a,_a,1,SKIP); procEdgeEnd(_a,_a); procEnd; "
                             "process(P); processListEnd; done");
    // The whole list is compared, so the declaration and the guard are shown not to have reached
    // the parser even as blank texts. The edge is still reported, merely without a procGuard.
    EXPECT_EQ(r.builder->texts, std::vector<std::string>{"system P;"});
}

TEST(XmlReader, TypeExceptionOfALocationIsReportedAndReadingGoesOn)
{
    const Reading r = read(TEMPLATE_HEAD +
                               "<location id='a'><name>A</name></location>"
                               "<location id='b'><name>B</name></location><init ref='a'/>"
                               "</template>" +
                               SYSTEM + "</nta>",
                           "procState");
    EXPECT_EQ(r.exception, "");
    // Errors thrown by the builder are placed at the location element, not at the name or label
    // read last. Each location is handled for itself, so the second one is declared and reported
    // as well.
    EXPECT_EQ(r.errors(), "$Thrown_by_procState@/nta/template[1]/location[1]:1:0; "
                          "$Thrown_by_procState@/nta/template[1]/location[2]:1:0");
    // The recorder notes the call before it throws, which is why both procState calls appear. The
    // id was still bound to its name: the init finds A.
    EXPECT_EQ(r.structure(),
              "procBegin(P,1,,); procState(A,0,0); procState(B,0,0); procStateInit(A); "
              "procEnd; process(P); processListEnd; done");
}

TEST(XmlReader, TypeExceptionOfAnEdgeLeavesItsLabelsToStopTheEdgeLoop)
{
    const Reading r = read(TEMPLATE_HEAD +
                               "<location id='a'/><init ref='a'/>"
                               "<transition><source ref='a'/><target ref='a'/>"
                               "<label kind='guard'>true</label></transition>"
                               "<transition><source ref='a'/><target ref='a'/></transition>"
                               "</template>" +
                               SYSTEM + "</nta>",
                           "procEdgeBegin");
    EXPECT_EQ(r.exception, "");
    // The label of the failed edge stays unread and is not a transition, so the loop over the
    // edges ends there. The second transition is lost, and since the walk does not get to the
    // system either, no process(P) follows. The template itself is still closed with procEnd.
    EXPECT_EQ(r.structure(), "procBegin(P,1,,); procState(_a,0,0); procStateInit(_a); "
                             "procEdgeBegin(_a,_a,1,SKIP); procEnd; done");
    // The first error is placed at the template, not at the transition whose builder call threw.
    EXPECT_EQ(r.errors(), "$Thrown_by_procEdgeBegin@/nta/template[1]:1:0; "
                          "$Missing_system_tag@/nta:1:0");
}

// ---- cursor behaviour ----

TEST(XmlReader, AnImportsElementStopsTheWalk)
{
    // With the system further on, the element that stopped the walk is what
    // the user must mend; without one, the system is.
    Reading r = read(nta("<imports>x</imports><declaration>int x;</declaration>" +
                         std::string("<template><name>P</name></template>") + SYSTEM));
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "The element imports is not expected here: the elements of a model "
                          "come in the order declaration, template, lsc, instantiation, system, "
                          "queries@/nta/imports:1:0");
    // The declaration and the template behind imports leave no structural call: nothing after the
    // unexpected element is handed on, even though the system further on was looked for to choose
    // the message.
    EXPECT_EQ(r.structure(), "done");

    r = read(nta("<imports>x</imports><declaration>int x;</declaration>"));
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "$Missing_system_tag@/nta:1:0");
    EXPECT_EQ(r.structure(), "done");
}

TEST(XmlReader, AnElementOutOfOrderIsNamedWhereTheSystemFollows)
{
    // The initial location before the branch points: the walk stops at the
    // branch point, and everything after it is left unread.
    Reading r = read(TEMPLATE_HEAD +
                     "<location id='a'/><init ref='a'/><branchpoint id='b'/>"
                     "<transition><source ref='a'/><target ref='b'/></transition>"
                     "</template>" +
                     SYSTEM + "</nta>");
    EXPECT_EQ(r.exception, "");
    // This message takes the place of $Missing_system_tag, which would send the reader of it to a
    // system element that is in fact there.
    EXPECT_EQ(r.errors(), "The element branchpoint is out of order: the elements of a template "
                          "come in the order name, parameter, declaration, location, branchpoint, "
                          "init, transition@/nta/template[1]/branchpoint[1]:1:0");
    // The init was found before the walk stopped, so procStateInit is present. The branch point
    // and the edge are not, and the template is still closed.
    EXPECT_EQ(r.structure(),
              "procBegin(P,1,,); procState(_a,0,0); procStateInit(_a); procEnd; done");

    // A name after the labels of a location: the initial location is not
    // found either, which is said first.
    r = read(TEMPLATE_HEAD +
             "<location id='a'><label kind='invariant'>true</label><name>A</name></location>"
             "<init ref='a'/></template>" +
             SYSTEM + "</nta>");
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "$Missing_initial_location@/nta/template[1]:1:0; The element name is "
                          "out of order: the elements of a location come in the order name, "
                          "label, urgent, committed@/nta/template[1]/location[1]/name:1:0");

    // An element of no known order.
    r = read(nta("<declaration>int x;</declaration><queries/>" + SYSTEM));
    // Empty queries are enough to stop the walk when they stand in front of the system, whereas in
    // the next test the same element behind the system is accepted.
    EXPECT_EQ(r.errors(), "The element queries is out of order: the elements of a model come in "
                          "the order declaration, template, lsc, instantiation, system, "
                          "queries@/nta/queries:1:0");
}

TEST(XmlReader, EmptyQueriesAndEmptyQuery)
{
    // Queries without content give no call, not even an empty queryBegin and queryEnd pair, while
    // an empty query inside them gives exactly that pair.
    EXPECT_EQ(read(nta(SYSTEM + "<queries/>")).structure(), "process(P); processListEnd; done");
    const Reading r =
        read(nta(SYSTEM + "<queries><query/><query><formula>E&lt;&gt; x</formula></query>"
                          "</queries>"));
    EXPECT_EQ(r.exception, "");
    // The path says query[2]: the empty query in front counts, so an index taken from an error
    // leads to the right element in the document.
    EXPECT_EQ(r.structure(), "process(P); processListEnd; queryBegin; queryEnd; queryBegin; "
                             "queryFormula(E<> x,/nta/queries/query[2]/formula); queryEnd; done");
}

TEST(XmlReader, QueryFieldsAndTheCommentBeforeFormulaQuirk)
{
    const Reading r =
        read(nta(SYSTEM + "<queries>"
                          "<query><formula/><comment>c1</comment></query>"
                          "<query><comment>c2</comment><formula>A[] ok</formula></query>"
                          "<query><formula>E&lt;&gt; done</formula></query>"
                          "</queries>"));
    EXPECT_EQ(r.exception, "");
    // An empty formula is passed on as null together with its path, so the query keeps its place.
    // Where the comment comes first, the formula behind it is skipped without an error, and the
    // third query is read as usual.
    EXPECT_EQ(r.structure(),
              "process(P); processListEnd; "
              "queryBegin; queryFormula(null,/nta/queries/query[1]/formula); queryComment(c1); "
              "queryEnd; queryBegin; queryComment(c2); queryEnd; "
              "queryBegin; queryFormula(E<> done,/nta/queries/query[3]/formula); queryEnd; "
              "done");
}

TEST(XmlReader, AQueryWithoutCommentKeepsToItself)
{
    const Reading r = read(nta(SYSTEM + "<queries><query><formula>E&lt;&gt; a</formula></query>\n"
                                        "<query><formula>E&lt;&gt; b</formula><comment>c</comment>"
                                        "</query><query></query></queries>"));
    EXPECT_EQ(r.exception, "");
    // The first query ends before the comment of the second is read, so "c" is attached to b and
    // not to a. The line break between the two queries is text that the scanner must pass over
    // without taking it for content.
    EXPECT_EQ(r.structure(),
              "process(P); processListEnd; "
              "queryBegin; queryFormula(E<> a,/nta/queries/query[1]/formula); queryEnd; "
              "queryBegin; queryFormula(E<> b,/nta/queries/query[2]/formula); queryComment(c); "
              "queryEnd; queryBegin; queryEnd; done");
}

// ---- scenarios ----

const std::string SCENARIO_INSTANCES =
    "<instance id='i1'><name>P</name></instance><instance id='i2'><name>Q</name></instance>";

TEST(XmlReader, ScenarioTemplate)
{
    const Reading r =
        read(nta("<lsc><name>S</name><parameter>int a</parameter><type>Universal</type>"
                 "<mode>invariant</mode><declaration>int y;</declaration>"
                 "<yloccoord number='1' y='10'/>" +
                 SCENARIO_INSTANCES +
                 "<prechart><lsclocation>3</lsclocation></prechart>"
                 "<message><source ref='i1'/><target ref='i2'/><lsclocation>2</lsclocation>"
                 "<label kind='message'>c</label></message>"
                 "<message><source ref='i2'/><target ref='i1'/><lsclocation>7x</lsclocation>"
                 "<label kind='message'>d</label></message>"
                 "<condition><anchor instanceid='i1'/><anchor instanceid='i2'/>"
                 "<lsclocation>4</lsclocation><temperature>hot</temperature>"
                 "<label kind='condition'>y &gt; 0</label></condition>"
                 "<update><anchor instanceid='i2'/><lsclocation>5</lsclocation>"
                 "<label kind='update'>y = 1</label></update></lsc>" +
                 SYSTEM));
    EXPECT_EQ(r.exception, "");
    EXPECT_EQ(r.errors(), "");
    EXPECT_EQ(r.builder->lscTemplateNames, std::vector<std::string>{"S"});
    // The prechart ends at 3. The message at 2 therefore gets the flag 1, while the message at 7
    // and the condition at 4 get 0. "7x" counts as 7, its leading digits. The last number of
    // procCondition is the temperature, 1 for hot. The instance ids are replaced by names, and the
    // 0 in procBegin sets the scenario apart from a template, which has 1.
    EXPECT_EQ(r.structure(),
              "procBegin(S,0,Universal,invariant); procInstanceLine; procInstanceLine; "
              "hasPrechart(1); procMessage(P,Q,2,1); procMessage(0); procMessage(Q,P,7,0); "
              "procMessage(0); procCondition({P,Q},4,0,1); procCondition; "
              "procLscUpdate(Q,5,0); procLscUpdate; procEnd; process(P); processListEnd; done");
}

TEST(XmlReader, ScenarioErrors)
{
    const Reading r = read(
        nta("<lsc><name>S</name><type>Existential</type>" + SCENARIO_INSTANCES +
            "<prechart><lsclocation>1</lsclocation></prechart>"
            "<message><source ref='i1'/><target ref='i2'/><lsclocation>2</lsclocation></message>"
            "<condition><anchor instanceid='i1'/><lsclocation>3</lsclocation>"
            "<temperature>cold</temperature></condition>"
            "<update><anchor instanceid='i2'/><lsclocation>4</lsclocation></update></lsc>" +
            SYSTEM));
    EXPECT_EQ(r.exception, "");
    // None of these errors ends the reading: four of them are collected in one pass. The one about
    // the condition is placed at its temperature, the last element read before the label was
    // looked for.
    EXPECT_EQ(r.errors(),
              "$Existential_charts_must_not_have_prechart@/nta/lscTemplate[1]/prechart:1:0; "
              "$Message_label_is_required@/nta/lscTemplate[1]/message[1]:1:0; "
              "$Condition_label_is_required@/nta/lscTemplate[1]/condition[1]/temperature[1]:1:0; "
              "$Update_label_is_required@/nta/lscTemplate[1]/update[1]:1:0");
    // An element without its label keeps the first call, with instances, location and flags, but
    // loses the second one that carries the label. The prechart is announced even though an
    // existential chart must not have one. cold gives 0 where hot gave 1.
    EXPECT_NE(r.structure().find("hasPrechart(1); procMessage(P,Q,2,0); "
                                 "procCondition({P},3,0,0); procLscUpdate(Q,4,0)"),
              std::string::npos)
        << r.structure();
}

TEST(XmlReader, ScenarioWithoutPrechart)
{
    const Reading r = read(nta("<lsc><name>S</name>" + SCENARIO_INSTANCES +
                               "<message><source ref='i1'/><target ref='i2'/>"
                               "<lsclocation>-5</lsclocation>"
                               "<label kind='message'>c</label></message></lsc>" +
                               SYSTEM));
    EXPECT_EQ(r.exception, "");
    // Without a prechart no message belongs to one, so the flag is 0 even for -5, which is smaller
    // than any location used above. The number itself is passed on unchanged; it is -1 that the
    // table of broken documents expects to be refused as a lacking location.
    EXPECT_NE(r.structure().find("hasPrechart(0); procMessage(P,Q,-5,0)"), std::string::npos)
        << r.structure();
}

// ---- the element table ----

TEST(XmlReader, ElementNamesAreExactAndCaseSensitive)
{
    using Tag = VORN::XMLReader::Tag;
    EXPECT_EQ(VORN::XMLReader::lookupTag("nta"), Tag::NTA);
    EXPECT_EQ(VORN::XMLReader::lookupTag("lsc"), Tag::LSC);
    EXPECT_EQ(VORN::XMLReader::lookupTag("yloccoord"), Tag::YLOCCOORD);
    EXPECT_EQ(VORN::XMLReader::lookupTag("instantiation"), Tag::INSTANTIATION);
    EXPECT_EQ(VORN::XMLReader::lookupTag("project"), Tag::PROJECT);
    // The names that must not be found are near misses: another case, a prefix of nta and nta with
    // one letter more. A lookup that compares only the length of one side would accept one of
    // them.
    EXPECT_EQ(VORN::XMLReader::lookupTag("Nta"), Tag::NONE);
    EXPECT_EQ(VORN::XMLReader::lookupTag("nt"), Tag::NONE);
    EXPECT_EQ(VORN::XMLReader::lookupTag("ntaa"), Tag::NONE);
    EXPECT_EQ(VORN::XMLReader::lookupTag(""), Tag::NONE);
    // lscTemplate appears in the paths of errors but is no element name; in a document the element
    // is called lsc.
    EXPECT_EQ(VORN::XMLReader::lookupTag("lscTemplate"), Tag::NONE);
}

} // namespace
