// The cells of arrays as the load reply lists them, and the checks each cell
// still gets: the layout shares work among the cells of an array (its
// element range, its lists' room), which must not change a name, an order or
// an error.

#include "server_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string arrayModel(const std::string& globals, const std::string& parameters = "",
                       const std::string& locals = "", const std::string& system = "system P;")
{
    return "<nta><declaration>" + globals + "</declaration><template><name>P</name><parameter>" +
           parameters + "</parameter><declaration>" + locals +
           "</declaration><location id=\"a\"><name>a</name></location><init ref=\"a\"/>"
           "</template><system>" +
           system + "</system></nta>\n";
}

std::string cellsReply(const std::string& input)
{
    const ServerRun run = runServer(input);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    return run.output;
}

std::string acceptedListing(const std::string& variables, const std::string& processes)
{
    return greeting + "ok\n.\n1\n" + variables + "\n.\nt(0) \n.\n" + processes + ".\n0\n.\n";
}

// The error block quotes the text at its place.
std::string refusedLoad(const std::string& path, const std::string& place,
                        const std::string& message, const std::string& context)
{
    return greeting + "ok\nerror\n" + path + ".\n" + place + "\n" + message + ".\n" + context +
           ".\n.\n0\n";
}

struct ArrayLoad {
    const char* name;
    std::string document;
    std::string reply;
};

class ArrayCells : public testing::TestWithParam<ArrayLoad> {};

TEST_P(ArrayCells, ListedAndCheckedCellByCell)
{
    EXPECT_EQ(cellsReply(loadText(GetParam().document)), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, ArrayCells,
    testing::Values(
        // Records in arrays and arrays in arrays, in cell order; meta cells
        // are not listed.
        ArrayLoad{
            "Nested",
            arrayModel("typedef struct { int[0,3] u; bool b; int[1,2] w[2]; } S; S s[2]; "
                       "int[0,5] m[2][3]; meta int[0,4] k[2]; bool f[3];"),
            acceptedListing("s[0].u s[0].b s[0].w[0] s[0].w[1] s[1].u s[1].b s[1].w[0] s[1].w[1] "
                            "m[0][0] m[0][1] m[0][2] m[1][0] m[1][1] m[1][2] f[0] f[1] f[2] ",
                            "P\nP\n.\n.\n")},
        // Each instance has its own element range: 3 fits P3's cells, not
        // P1's, whichever instance is laid out first.
        ArrayLoad{
            "RangeOfEachInstance",
            arrayModel("", "const int N", "int[0,N] v[2] = {N, N}; int[N,N+1] b[2];",
                       "P1 = P(1); P3 = P(3); system P1, P3;"),
            acceptedListing("P1.v[0] P1.v[1] P1.b[0] P1.b[1] P3.v[0] P3.v[1] P3.b[0] P3.b[1] ",
                            "P1\nP\nN\n1.\n.\n.\nP3\nP\nN\n3.\n.\n.\n")},
        ArrayLoad{"RangeNotCarriedToTheNextInstance",
                  arrayModel("", "const int N", "int[0,N] v[2] = {3, N};",
                             "P1 = P(1); P3 = P(3); system P3, P1;"),
                  refusedLoad("/nta/template[1]/declaration", "1 17 1 23",
                              "$Initial_value_out_of_range", "{3, N}")},
        ArrayLoad{"ValueOutOfRangeInALaterCell", arrayModel("int[0,5] a[4] = {1, 2, 9, 3};"),
                  refusedLoad("/nta/declaration", "1 17 1 29", "$Initial_value_out_of_range",
                              "{1, 2, 9, 3}")},
        ArrayLoad{"ReversedElementRange", arrayModel("const int L = 5; int[L,1] a[3];"),
                  refusedLoad("/nta/declaration", "1 18 1 26",
                              "$Upper_bound_must_be_larger_than_lower_bound", "int[L,1]")}),
    [](const testing::TestParamInfo<ArrayLoad>& info) { return info.param.name; });

// A large array is listed name by name exactly as a small one is.
TEST(ArrayCells, LargeArrayListedInFull)
{
    constexpr int cells = 50000;
    std::string names;
    for (int i = 0; i < cells; ++i) names += "big[" + std::to_string(i) + "] ";
    EXPECT_EQ(cellsReply(loadText(arrayModel("typedef int[0,10] big_t; big_t big[" +
                                             std::to_string(cells) + "]; bool done;"))),
              acceptedListing(names + "done ", "P\nP\n.\n.\n"));
}

// The cells of arrays of plain integers share their storage and are named
// from the array: every cell keeps its own value, range and name, whether
// first, last or in between, in arrays of arrays and arrays of records, of
// an explicit range or of the default one.
TEST(ArrayCells, CellsOfALargeArrayKeepTheirValuesRangesAndNames)
{
    constexpr int cells = 60000;
    const std::string model =
        "<nta><declaration>typedef int[0,10] ten_t; ten_t big[" + std::to_string(cells) +
        "]; int u[3] = {-5, 0, 32767}; int[1,4] m[2][3] = {{1,2,3},{4,4,4}}; "
        "typedef struct { int[0,3] a; int w[2]; } rec_t; rec_t recs[2];</declaration>"
        "<template><name>P</name><location id=\"a\"><name>a</name></location>"
        "<location id=\"b\"><name>b</name></location><location id=\"c\"><name>c</name>"
        "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"b\"/>"
        "<label kind=\"assignment\">big[0] = 1, big[29999] = 2, big[59999] = 10, u[0] = u[0] - 1, "
        "m[1][2] = 1, recs[1].w[1] = -3</label></transition><transition><source ref=\"b\"/>"
        "<target ref=\"c\"/><label kind=\"assignment\">big[59999] = 11</label></transition>"
        "</template><system>system P;</system></nta>\n";
    std::string names;
    for (int i = 0; i < cells; ++i) names += "big[" + std::to_string(i) + "] ";
    names += "u[0] u[1] u[2] m[0][0] m[0][1] m[0][2] m[1][0] m[1][1] m[1][2] recs[0].a "
             "recs[0].w[0] recs[0].w[1] recs[1].a recs[1].w[0] recs[1].w[1] ";

    EXPECT_EQ(cellsReply(loadText(model) +
                         query("E<> P.b && big[0] == 1 && big[1] == 0 && big[29999] == 2 && "
                               "big[59998] == 0 && big[59999] == 10 && u[0] == -6 && "
                               "u[2] == 32767 && m[0][2] == 3 && m[1][1] == 4 && m[1][2] == 1 && "
                               "recs[1].w[1] == -3 && recs[0].w[1] == 0") +
                         query("E<> P.c")),
              acceptedListing(names, "P\nP\n.\n.\n") + satisfied +
                  "ok\nE\n/nta/template[1]/transition[2]/label[1].\n1 1 1 4\n"
                  "Assignment of value '11' to variable 'big[59999]' is out of range.\nbig.\n.\n"
                  "0 -1 0 \n");
}

// Cells declared without initialiser start at 0, or at their lower bound
// when 0 is out of their range, field by field in records in arrays.
TEST(ArrayCells, DefaultValuesFollowEachCellsRange)
{
    const std::string model = arrayModel(
        "int[3,5] a[3]; typedef struct { int[-4,-2] x; bool b; int[0,1] y[2]; int[7,9] z; } s_t; "
        "s_t ss[2]; meta int[2,3] k[2];");
    EXPECT_EQ(cellsReply(loadText(model) +
                         query("A[] a[0] == 3 && a[2] == 3 && ss[0].x == -4 && ss[1].x == -4 && "
                               "!ss[1].b && ss[0].y[1] == 0 && ss[1].z == 7 && k[1] == 2")),
              acceptedListing("a[0] a[1] a[2] ss[0].x ss[0].b ss[0].y[0] ss[0].y[1] ss[0].z "
                              "ss[1].x ss[1].b ss[1].y[0] ss[1].y[1] ss[1].z ",
                              "P\nP\n.\n.\n") +
                  satisfied);
}

// Fifty edges and fifty select copies that read and write an element of a
// 65,536-cell array chosen at run time (int k may name any of 32,768 cells):
// the load lists every cell, and the queries get the answers they always
// got.
TEST(ArrayCells, EdgesReadingElementsChosenAtRunTime)
{
    constexpr int cells = 65536;
    std::string edges;
    for (int i = 0; i < 50; ++i) {
        edges += "<transition><source ref=\"i\"/><target ref=\"i\"/>"
                 "<label kind=\"guard\">a[k] &lt; 1</label><label kind=\"assignment\">"
                 "a[k] += 1, k = (k + " +
                 std::to_string(i) + ") % 2</label></transition>";
    }
    edges += "<transition><source ref=\"i\"/><target ref=\"d\"/>"
             "<label kind=\"select\">j : int[0,49]</label>"
             "<label kind=\"guard\">a[j] == 1 &amp;&amp; a[k] &gt;= 1</label></transition>";
    const std::string model = "<nta><declaration>int a[" + std::to_string(cells) +
                              "]; int k;</declaration><template><name>P</name>"
                              "<location id=\"i\"><name>idle</name></location>"
                              "<location id=\"d\"><name>done</name></location>"
                              "<init ref=\"i\"/>" +
                              edges + "</template><system>system P;</system></nta>\n";
    std::string names;
    for (int i = 0; i < cells; ++i) names += "a[" + std::to_string(i) + "] ";
    EXPECT_EQ(cellsReply(loadText(model) + query("E<> P.done") + query("E<> a[2] == 1") +
                         query("A[] a[0] <= 1 && a[1] <= 1")),
              acceptedListing(names + "k ", "P\nP\n.\n.\n") + satisfied + notSatisfied + satisfied);
}

} // namespace
