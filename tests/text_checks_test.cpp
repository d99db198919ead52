// Pure checks of the texts the tool reads from outside: BDF names, lspci's
// region addresses, minor numbers, the host node file, and the link and error
// attributes of sysfs with the link capabilities beside them.

#include "driver/host_node_file.hpp"
#include "driver/minor.hpp"
#include "pci/aer_counters.hpp"
#include "pci/bdf.hpp"
#include "pci/board_layout.hpp"
#include "pci/lookups.hpp"
#include "pci/pcie_link.hpp"
#include "pci/port_type.hpp"
#include "pci/resource_table.hpp"
#include "report/refusals.hpp"
#include "switch/link_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

// The expected values put the domain at bit 16, the bus at bit 8, the device at bit 5 and the
// function at the bottom; the translation keeps the low 16 bits and sets the function field to 1.
TEST(Bdf, PackingAndTranslationValues)
{
    struct Case {
        const char* bdf;
        uint32_t packed;
        uint32_t translation;
    };
    // For 0001:3b:02.1, 0x10000 + 0x3b00 + (2 << 5 = 0x40) + 1 = 0x13b41, and dropping the domain
    // leaves 0x3b41; for 0000:3a:08.0, 8 << 5 = 0x100 carries 0x3a00 up to 0x3b00.
    const Case cases[] = {
        {"0000:3b:00.1", 0x3b01, 0x3b01},
        {"0000:05:00.0", 0x500, 0x501},
        {"0001:3b:02.1", 0x13b41, 0x3b41}, // device 2 adds 0x40; the domain is dropped
        {"0000:00:1f.7", 0x3e7, 0x3e1},    // function 7 becomes the valid bit
        {"00ff:ff:1f.7", 0xff0000 | 0xff00 | 0x1f << 5 | 7, 0xffe1},
        {"0000:3a:08.0", 0x3b00, 0x3b01}, // device 8 overlaps the bus bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bdf_string_to_uint32_t(c.bdf), c.packed) << c.bdf;
        EXPECT_EQ(get_bdf_tranlation(c.bdf), c.translation) << c.bdf;
    }
}

// A name passes only with a four-digit lowercase hex domain, a two-digit bus, a device up to 1f
// and a function up to 7, and nothing around it; each rejected name breaks one of these.
TEST(Bdf, OnlyTheKernelsOwnNamesAreBdfTexts)
{
    for (const char* name : {"0000:3b:00.1", "ffff:ff:1f.7", "0001:00:00.0"})
        EXPECT_TRUE(is_bdf_text(name)) << name;
    for (const char* name : {"", "0000:3B:00.1", "0000:3b:00.8", "0000:3b:20.0", "0000:3b:00",
                             "10000:3b:00.1", "0000-3b:00.1", "0000:3b:00.1;", "0000:3b:0g.1",
                             "pci0000:00", "0000:3b:00.1\n", "0000:3b.00:1"})
        EXPECT_FALSE(is_bdf_text(name)) << name;
}

// 0x3800000000 is 0x38 << 32, so its low half is 0; a value under 2^32 lies wholly in the low
// half.
TEST(Bdf, SplitsAddressesIntoRegisterHalves)
{
    EXPECT_EQ(get_low_32bits(0x3800000000), 0u);
    EXPECT_EQ(get_high_32bits(0x3800000000), 0x38u);
    EXPECT_EQ(get_low_32bits(0x12345678), 0x12345678u);
    EXPECT_EQ(get_high_32bits(0x12345678), 0u);
}

TEST(RegionAddress, ReadsLspciAddressField)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> address;
    };
    // Only the first line counts, leading blanks and a 0x or + prefix are allowed, and digits are
    // always hexadecimal, so +38 gives 0x38; 8000000000000000 is one past the largest signed
    // 64-bit value.
    const Case cases[] = {
        {"3a000000000\n", 0x3a000000000},
        {"  3a000000000\n3b000000000\n", 0x3a000000000}, // only the first region counts
        {"0x2000000000", 0x2000000000},
        {"+38", 0x38},
        {"7fffffffffffffff", 0x7fffffffffffffff},
        {"8000000000000000", std::nullopt}, // beyond a signed 64-bit address
        {"<unassigned>\n", std::nullopt},
        {"<ignored>", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_region_address(c.text), c.address) << '"' << c.text << '"';
}

TEST(ResourceTable, FindsTheFirst32GRegion)
{
    // Each line is start, end and flags; an all-zero line holds no region.
    const std::string empty = "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    const std::string small = "0x00000000fb000000 0x00000000fb0fffff 0x0000000000040200\n";
    // 0x217ffffffff - 0x21000000000 + 1 = 0x800000000 bytes, 32 GiB, while small spans only 1 MiB.
    const std::string big = "0x0000021000000000 0x00000217ffffffff 0x000000000014220c\n";
    const std::string bigger = "0x0000030000000000 0x00000307ffffffff 0x000000000014220c\n";
    EXPECT_EQ(region_32g_in_resource_table(empty + empty + big), 0x21000000000u);
    // With two 32 GiB regions the earlier line wins, although its address is the higher.
    EXPECT_EQ(region_32g_in_resource_table(small + bigger + big), 0x30000000000u);
    EXPECT_EQ(region_32g_in_resource_table(small + empty), std::nullopt);
    EXPECT_EQ(region_32g_in_resource_table("garbage\n0x10 0x1\n"), std::nullopt);
}

TEST(MinorText, KeepsOnlyABareNumber)
{
    struct Case {
        const char* text;
        const char* minor;
    };
    // Digits keep only without trailing blanks; a leading blank, a sign, a 0x prefix, a second
    // line or shell syntax gives an empty result.
    const Case cases[] = {
        {"0\n", "0"},    {"12", "12"},         {"3 \t\n", "3"},        {"", ""},
        {"\n", ""},      {"-1\n", ""},         {"3; touch /tmp/x\n", ""}, {"3\n4\n", ""},
        {" 3\n", ""},    {"0x3\n", ""},        {"$(reboot)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checked_minor_text(c.text), c.minor) << '"' << c.text << '"';
}

TEST(HostNodeText, FirstLineMustBeZeroOrOne)
{
    struct Case {
        const char* text;
        std::optional<int> id;
    };
    // The first line, trimmed of blanks, must be exactly 0 or 1; later lines are ignored, while
    // 01, 10, two fields or a blank first line give nothing.
    const Case cases[] = {
        {"0\n", 0},     {"1\n", 1},          {"1", 1},           {" 1 \n", 1},
        {"1\nx\n", 1},  {"", std::nullopt},  {"\n", std::nullopt}, {"7\n", std::nullopt},
        {"a\n", std::nullopt}, {"10\n", std::nullopt}, {"01\n", std::nullopt},
        {"\n1\n", std::nullopt}, {"1 0\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_host_node_text(c.text), c.id) << '"' << c.text << '"';
}

// A configuration space image: the header's status says whether there is a
// capability list; `capabilities` are (offset, id, next) with the PCI Express
// one carrying `port_type`.
std::vector<uint8_t> config_image(bool has_list, uint8_t first,
                                  const std::vector<std::array<uint8_t, 3>>& capabilities,
                                  unsigned port_type, std::size_t size = 256)
{
    // Filled at 256 bytes and cut afterwards, so a short size drops capabilities already placed,
    // as a truncated read would.
    std::vector<uint8_t> bytes(256, 0);
    // 0x10 is the capabilities-list bit of the status register at 0x06; 0x34 holds the first
    // capability pointer.
    bytes[0x06] = has_list ? 0x10 : 0;
    bytes[0x34] = first;
    for (const auto& [at, id, next] : capabilities) {
        bytes[at] = id;
        bytes[at + 1u] = next;
        // Low byte of the PCI Express capabilities register: version 2 in bits 0-3, port type in
        // bits 4-7, so type 5 gives 0x52. Every entry gets it, but only id 0x10 marks the PCI
        // Express capability.
        bytes[at + 2u] = static_cast<uint8_t>(0x2 | port_type << 4);
    }
    bytes.resize(size);
    return bytes;
}

TEST(PcieCapability, PortTypeFromTheCapabilityList)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        std::optional<unsigned> type;
    };
    // 0x43 still finds 0x40; the looping list must end with no answer; 0x10 points inside the
    // 64-byte header; a cut at 0x42 keeps id and next but loses the port type byte.
    const Case cases[] = {
        {"PCI Express first", config_image(true, 0x40, {{0x40, 0x10, 0x00}}, 5), 5},
        {"after power management", config_image(true, 0x48, {{0x48, 0x01, 0x60}, {0x60, 0x10, 0}}, 6), 6},
        {"pointer's low bits ignored", config_image(true, 0x43, {{0x40, 0x10, 0}}, 5), 5},
        {"no capability list", config_image(false, 0x40, {{0x40, 0x10, 0}}, 5), std::nullopt},
        {"no PCI Express capability", config_image(true, 0x40, {{0x40, 0x01, 0}}, 5), std::nullopt},
        {"a list that loops", config_image(true, 0x40, {{0x40, 0x01, 0x50}, {0x50, 0x05, 0x40}}, 5),
         std::nullopt},
        {"a pointer into the header", config_image(true, 0x10, {}, 5), std::nullopt},
        // What sysfs gives a reader without CAP_SYS_ADMIN.
        {"cut at 64 bytes", config_image(true, 0x40, {{0x40, 0x10, 0}}, 5, 64), std::nullopt},
        {"cut inside the capability", config_image(true, 0x40, {{0x40, 0x10, 0}}, 5, 0x42),
         std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcie_port_type(c.config), c.type) << c.name;
}

TEST(BoardLayout, FirstFunctionOutOfPlace)
{
    using R = FunctionRole;
    const std::vector<std::string> bdfs = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    auto roles_of = [&](const std::vector<R>& roles) {
        std::map<std::string, R> map;
        for (std::size_t i = 0; i < roles.size(); ++i)
            map[bdfs[i]] = roles[i];
        return map;
    };
    const std::vector<R> board = {R::gpu, R::gpu, R::switch_upstream_port, R::nt_port, R::nt_port};
    std::vector<R> two_boards = board;
    two_boards.insert(two_boards.end(), board.begin(), board.end());
    EXPECT_EQ(first_misplaced_function(bdfs, roles_of(two_boards)), std::nullopt);

    // Index 7 is board 7 / 5 = 1 and position 7 % 5 = 2, which the refusal text calls function 3
    // of 5, counting from 1.
    std::vector<R> shifted = two_boards;
    shifted[7] = R::gpu; // board 1's switch
    const auto found = first_misplaced_function(bdfs, roles_of(shifted));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bdf, "h");
    EXPECT_EQ(found->board, 1u);
    EXPECT_EQ(found->position, 2u);
    EXPECT_EQ(refusal_text({RefusalKind::wrong_topology, "", 0, found}).detail, "Error: h is a GPU (2b7c:0029 or 2b7c:0021) where the "
                                         "switch's upstream port (10b5:8725, port type 5) must be "
                                         "(board 1, function 3 of 5).");
}

TEST(CommandRegister, ReadsWhatSetpciPrints)
{
    // Four hex digits as setpci prints them; a value past 16 bits, an inner space, a sign or an
    // empty text gives nothing.
    EXPECT_EQ(parse_command_register("0406\n"), 0x0406);
    EXPECT_EQ(parse_command_register("0000"), 0x0000);
    for (const char* text : {"", "\n", "zz\n", "10000\n", "04 06\n", "-1\n"})
        EXPECT_EQ(parse_command_register(text), std::nullopt) << '"' << text << '"';
}

TEST(LinkAttributes, SpeedsOfEveryKernelFormat)
{
    // Whole-number speeds gain .0, the PCIe suffix is optional and trailing newlines are dropped;
    // a missing space, two decimals, a bare point, GB/s, a repeated suffix or a sign give nothing.
    const std::pair<const char*, std::optional<std::string>> speeds[] = {
        {"8.0 GT/s PCIe\n", "8.0"},  {"2.5 GT/s PCIe\n", "2.5"}, {"16.0 GT/s PCIe\n", "16.0"},
        {"64.0 GT/s PCIe\n", "64.0"}, {"8 GT/s\n", "8.0"},        {"2.5 GT/s\n", "2.5"},
        {"5 GT/s", "5.0"},            {"Unknown speed\n", {}},    {"Unknown\n", {}},
        {"", {}},                     {"\n", {}},                  {"8.0GT/s\n", {}},
        {"8.00 GT/s\n", {}},          {".5 GT/s\n", {}},           {"8. GT/s\n", {}},
        {" GT/s PCIe\n", {}},         {"8.0 GB/s\n", {}},          {"8.0 GT/s PCIe PCIe\n", {}},
        {"-8 GT/s\n", {}},            {"8.0 GT/s\n\n\n", "8.0"},
    };
    for (const auto& [text, speed] : speeds)
        EXPECT_EQ(sysfs_link_speed(text), speed) << '"' << text << '"';

    // Bare decimals only, 0 included; 4096, an x prefix, an inner space or a sign give nothing.
    const std::pair<const char*, std::optional<unsigned>> widths[] = {
        {"16\n", 16}, {"1", 1}, {"0\n", 0}, {"x16\n", {}}, {"", {}}, {"-1\n", {}}, {"1 6\n", {}}, {"4096\n", {}},
    };
    for (const auto& [text, width] : widths)
        EXPECT_EQ(sysfs_link_width(text), width) << '"' << text << '"';
}

TEST(LinkCapabilities, MaximumSpeedAndWidthOfAReadableWord)
{
    struct Case {
        uint32_t word;
        std::optional<std::string> speed;
        std::optional<unsigned> width;
    };
    // Bits 0-3 hold the speed code and bits 4-9 the width: 0x00100C83 has code 3, 8.0 GT/s, and
    // (0xC83 >> 4) & 0x3F = 8 lanes. A zero width or an unknown code empties that field; all ones
    // empties both.
    const Case cases[] = {
        {0x00100C83, "8.0", 8},    // with ASPM and link-active reporting beside
        {0x00100C43, "8.0", 4},
        {0x01000084, "16.0", 8},   // a port number in the top byte
        {0x000003F1, "2.5", 63},
        {0x0000008F, {}, 8},       // a reserved speed
        {0x00000003, "8.0", {}},   // no width
        {0xFFFFFFFF, {}, {}},      // nothing answered
        {0x00000000, {}, {}},      // no capability there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capabilities_max_speed(c.word), c.speed) << std::hex << c.word;
        EXPECT_EQ(capabilities_max_width(c.word), c.width) << std::hex << c.word;
    }
}

TEST(AerCounters, OnlyAWholeTotalLineCounts)
{
    // As the kernel documents it.
    const std::string correctable = "Receiver Error 2\nBad TLP 0\nBad DLLP 0\nRELAY_NUM Rollover 0\n"
                                    "Replay Timer Timeout 0\nAdvisory Non-Fatal 0\nCorrected Internal Error 0\n"
                                    "Header Log Overflow 0\nTOTAL_ERR_COR 2\n";
    // Only the named total's line counts, so TOTAL_ERR_FATAL, absent here, gives nothing.
    EXPECT_EQ(aer_total(correctable, "TOTAL_ERR_COR"), 2u);
    EXPECT_EQ(aer_total(correctable, "TOTAL_ERR_FATAL"), std::nullopt);
    EXPECT_EQ(aer_total("Undefined 0\nTOTAL_ERR_NONFATAL 0\n", "TOTAL_ERR_NONFATAL"), 0u);
    // The largest uint64_t still parses; one more is refused below.
    EXPECT_EQ(aer_total("TOTAL_ERR_FATAL 18446744073709551615\n", "TOTAL_ERR_FATAL"), UINT64_MAX);

    // Anything but the exact name, one space, decimal digits and a newline is refused: no final
    // newline, a tab, two spaces, a trailing blank, a sign, a longer name or a leading blank.
    for (const char* text : {"", "\n", "Receiver Error 2\n", "TOTAL_ERR_COR\n", "TOTAL_ERR_COR \n",
                             "TOTAL_ERR_COR 2", "TOTAL_ERR_COR x\n", "TOTAL_ERR_COR 2x\n", "TOTAL_ERR_COR -1\n",
                             "TOTAL_ERR_COR +1\n", "TOTAL_ERR_COR  2\n", "TOTAL_ERR_COR 2 \n",
                             "TOTAL_ERR_CORRECTED 2\n", "TOTAL_ERR_COR\t2\n",
                             "TOTAL_ERR_COR 18446744073709551616\n", " TOTAL_ERR_COR 2\n"})
        EXPECT_EQ(aer_total(text, "TOTAL_ERR_COR"), std::nullopt) << '"' << text << '"';
}

} // namespace
