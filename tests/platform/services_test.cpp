// The DOS services and the printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

// A fresh temporary folder for one test, removed with everything in it afterwards.
class ServicesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        std::strcpy(dir_, "/tmp/kiv_platform_XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        const char* shell = std::getenv("SHELL");
        saved_shell_ = shell != nullptr ? shell : "";
        had_shell_ = shell != nullptr;
    }
    void TearDown() override {
        printer_close();
        unsetenv("KIV_PRINTER");
        if (had_shell_) {
            setenv("SHELL", saved_shell_.c_str(), 1);
        } else {
            unsetenv("SHELL");
        }
        std::string command = std::string("rm -rf '") + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const {
        return std::string(dir_) + "/" + name;
    }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sends text to the printer; the status of every character must be success.
    static void print_text(const char* text) {
        for (const char* p = text; *p != 0; ++p) {
            ASSERT_EQ(bios_printer_char(static_cast<uint8_t>(*p)), PRINTER_OK) << p - text;
        }
    }

    char dir_[64];
    std::string saved_shell_;
    bool had_shell_ = false;
};

TEST_F(ServicesTest, DiskFreeIsFakedOrAskedAtFullWidth) {
    platform.fake_disk_free = 12345;
    EXPECT_EQ(dos_disk_free(), 12345u);
    platform.fake_disk_free = 0;
    EXPECT_EQ(dos_disk_free(), 0u);
    platform.fake_disk_free = int64_t{1} << 40;  // past 32 bits: never cut
    EXPECT_EQ(dos_disk_free(), uint64_t{1} << 40);
    platform.fake_disk_free = -1;
    // The real figure agrees with the file system's own (a full disk would give 0).
    struct statvfs fs;
    ASSERT_EQ(statvfs(".", &fs), 0);
    uint64_t expected = fs.f_bavail * (fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    uint64_t real = dos_disk_free();
    EXPECT_LE(real > expected ? real - expected : expected - real, uint64_t{1} << 30);
}

TEST_F(ServicesTest, PrinterFileGetsUtf8WithRawCarriageReturnAndLineFeed) {
    std::string out = path("printer.txt");
    {
        std::ofstream old(out, std::ios::binary);
        old << "kept\n";
    }
    setenv("KIV_PRINTER", out.c_str(), 1);
    print_text("\r");
    print_text(CP("Адрес ш 0"));
    print_text("\x03\xC9\xB3\x01 \n");
    printer_close();
    EXPECT_EQ(contents(out), "kept\n\rАдрес ш 0♥╔│☺ \n");
    // A second listing is appended, not written over the first.
    print_text("\rx\n");
    printer_close();
    EXPECT_EQ(contents(out), "kept\n\rАдрес ш 0♥╔│☺ \n\rx\n");
}

TEST_F(ServicesTest, PrinterFileIsCreatedWhenMissing) {
    std::string out = path("new.txt");
    setenv("KIV_PRINTER", out.c_str(), 1);
    print_text("ab\n");
    printer_close();
    EXPECT_EQ(contents(out), "ab\n");
}

TEST_F(ServicesTest, PrinterThatCannotOpenReportsADeadPort) {
    std::string out = path("no/such/dir/printer.txt");
    setenv("KIV_PRINTER", out.c_str(), 1);
    uint8_t status = bios_printer_char('A');
    EXPECT_EQ(status, PRINTER_IO_ERROR | PRINTER_TIMEOUT);
    EXPECT_NE(status & 0x29, 0);
    // The next character tries again, and fails again.
    EXPECT_EQ(bios_printer_char('A'), PRINTER_FAILED);
    printer_close();
}

TEST_F(ServicesTest, PrinterWriteErrorGivesTheCharacterBack) {
    // /dev/full takes the open but refuses every write.
    setenv("KIV_PRINTER", "/dev/full", 1);
    EXPECT_EQ(bios_printer_char('A'), PRINTER_OK);  // buffered until the line ends
    EXPECT_EQ(bios_printer_char('\n'), PRINTER_FAILED);
    EXPECT_EQ(bios_printer_char('\n'), PRINTER_FAILED);  // the retry fails the same way
    printer_close();
}

TEST_F(ServicesTest, PrinterRetryNeitherLosesNorDoublesCharacters) {
    // The printer fails while its file cannot be opened and works once it can.
    std::string sub = path("later");
    std::string out = sub + "/printer.txt";
    setenv("KIV_PRINTER", out.c_str(), 1);
    EXPECT_EQ(bios_printer_char('\r'), PRINTER_FAILED);
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    print_text("\rok\n");
    printer_close();
    EXPECT_EQ(contents(out), "\rok\n");
}

TEST_F(ServicesTest, PrinterCommandGetsTheListing) {
    std::string out = path("piped.txt");
    std::string command = "|cat > '" + out + "'";
    setenv("KIV_PRINTER", command.c_str(), 1);
    print_text(CP("\rДа\n"));
    printer_close();
    EXPECT_EQ(contents(out), "\rДа\n");
}

TEST_F(ServicesTest, PrinterCommandThatDoesNotExistReportsADeadPort) {
    // Without the check the pipe would take the listing and the shell would only complain on
    // standard error: the listing would seem printed.
    for (const char* command : {"|kiv-no-such-printer-command -d lp0", "|/no/such/dir/lpr"}) {
        setenv("KIV_PRINTER", command, 1);
        EXPECT_EQ(bios_printer_char('A'), PRINTER_FAILED) << command;
        printer_close();
    }
    // Shell syntax is the shell's business: the command runs.
    std::string out = path("shell.txt");
    std::string command = "|while false; do :; done; cat > '" + out + "'";
    setenv("KIV_PRINTER", command.c_str(), 1);
    print_text("x\n");
    printer_close();
    EXPECT_EQ(contents(out), "x\n");
}

TEST_F(ServicesTest, ShellRunsWithoutInputAndGivesItsStatus) {
    setenv("SHELL", "/bin/sh", 1);
    EXPECT_EQ(dos_run_shell(), 0);  // reads an empty input and ends
    setenv("SHELL", "/bin/false", 1);
    EXPECT_EQ(dos_run_shell(), 1);
    // A shell that cannot start: /bin/sh stands in.
    setenv("SHELL", path("no-such-shell").c_str(), 1);
    EXPECT_EQ(dos_run_shell(), 0);
    unsetenv("SHELL");
    EXPECT_EQ(dos_run_shell(), 0);
}

TEST_F(ServicesTest, StdoutTextIsUtf8WithLineFeeds) {
    std::string out = path("stdout.txt");
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    dos_write_stdout(CP("\n Для возвpата в pедактоp введите exit\n"));
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(contents(out), "\n Для возвpата в pедактоp введите exit\n");
}

}  // namespace
