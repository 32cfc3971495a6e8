// embpatch as a separate process: its exit code and the exact bytes it prints,
// over files in a temp folder and a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/chunk_index.h"
#include "core/crypto.h"
#include "core/fs_path.h"
#include "core/patch_config.h"
#include "core/payload.h"
#include "core/release_document.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_publication.h"
#include "tests/support/test_support.h"

namespace emberfall {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Response;
using testing::HasSubstr;
using testing::StartsWith;

// The exit code and the first line of stdout, to compare at once.
std::string Head(const ProcessResult& r) {
  return std::to_string(r.exit_code) + " " + r.out.substr(0, r.out.find('\n'));
}

class EmbpatchTest : public testing::Test {
 protected:
  // |text| with "$D" standing for the temp folder, "$U" for the server, "$V"
  // for the web root of the committed signed publication and "$S" for the
  // platform's path separator.
  std::string Expand(std::string text) const {
    const std::pair<std::string, std::string> tokens[] = {
        {"$D", Utf8Path(dir_.path())},
        {"$S", test::IsWindowsBuild() ? "\\" : "/"},
        {"$U", server_.UrlUtf8("")},
        {"$V", Utf8Path(test::TestDataPath("signing/www"))}};
    for (const auto& [token, value] : tokens) {
      for (size_t at; (at = text.find(token)) != std::string::npos;) {
        text.replace(at, token.size(), value);
      }
    }
    return text;
  }
  ProcessResult Embpatch(std::vector<std::string> args) const {
    for (std::string& arg : args) arg = Expand(arg);
    return test::RunProcess(test::BuiltProgram("embpatch"), args, std::chrono::seconds(60));
  }
  void Write(const std::string& name, std::string_view bytes) const {
    test::WriteFileBytes(dir_ / name, bytes);
  }

  test::TempDir dir_;
  test::LoopbackHttpServer server_;
  test::ScopedEnvironmentVariable no_override_{"EMBERFALL_PATCH_URL", std::nullopt};
};

TEST_F(EmbpatchTest, CommandsPrintExactlyWhatScriptsRead) {
  // parse-config applies the override as the launcher does.
  test::ScopedEnvironmentVariable mirror("EMBERFALL_PATCH_URL", "http://mirror/x");
  Write("c.xml", R"(<a x="1 &amp; 2" y=''/>)");
  Write("config.xml", R"(<torrent_config run_path="bin/game.exe"><foreground_patch )"
                      R"(crcpatch_url="https://h/p" crcversion="1.0.0.7"/></torrent_config>)");
  Write("bad.xml", "<torrent_config/>");
  Write("list", "# list\n1A2B3C4D 1048576 310211 0 data/maps/town.pak\r\n"
                "5 0 -1 -2 my file.txt\n5 0 9 9 MY FILE.TXT\n");
  Write("esc.xml", "<a x=\"\x1b]0;t\x07 \xc2\x9b" "2J \x7f\xff\xc3 \xed\xa0\x80 \xc3\xbc\"/>");
  Write("esclist", "1 2 3 4 a\xc2\x85" "b\n");
  Write("escbad", "bad\rline\x1b[2J\tend\n");
  Write("a.txt", "123456789");
  Write("empty", "");
  fs::create_directories(dir_ / "folder");
  Write("a.lz", test::StoredPayload("abcd"));
  Write("pub/a.bin", "data");
  const std::string body = test::PatternBody(70000);
  server_.Serve("/a.lz", Response::Ok(body));
  server_.Serve("/unsized", Response::WithoutLength("abc"));
  const std::string key_a = test::TestKeyHex("key_a");
  const std::string key_b = test::TestKeyHex("key_b");

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // all of stdout
    std::string err;  // in stderr (in its last line for exit code 1); empty: no stderr
  } cases[] = {
      {{"xml-attr", "$D/c.xml", "a", "x"}, 0, "1 & 2\n", ""},
      {{"parse-config", "$D/config.xml"}, 0,
       "run_path=bin\\game.exe\ncrcpatch_url=http://mirror/x/\ncrcversion=1.0.0.7\n"
       "base_url=http://mirror/x/1.0.0.7/\n", ""},
      {{"parse-config", "$D/bad.xml"}, 1, "", "missing crcpatch_url"},
      {{"parse-crclist", "$D/list"}, 0,
       "1a2b3c4d 1048576 310211 0 data\\maps\\town.pak\n00000005 0 -1 -2 my file.txt\n", ""},
      // A server's controls, C1 controls and broken UTF-8 reach the terminal as text.
      {{"xml-attr", "$D/esc.xml", "a", "x"}, 0,
       "\\x1B]0;t\\x07 \\u{9B}2J \\x7F\\xFF\\xC3 \\xED\\xA0\\x80 \xc3\xbc\n", ""},
      {{"parse-crclist", "$D/esclist"}, 0, "00000001 2 3 4 a\\u{85}b\n", ""},
      {{"parse-crclist", "$D/escbad"}, 1, "",
       "Invalid crclist response | crclist line 1: bad\\x0Dline\\x1B[2J\\x09end"},
      {{"xml-attr", "$D/nope.xml", "a", "b"}, 1, "", "cannot read '$D/nope.xml'"},
      {{"crc32", "$D/a.txt", "$D/empty"}, 0, "cbf43926  $D/a.txt\n00000000  $D/empty\n", ""},
      {{"crc32", "$D/missing", "$D/a.txt", "$D/folder"}, 1, "cbf43926  $D/a.txt\n",
       "embpatch crc32: cannot read '$D/folder': is a directory"},
      {{"publish", "--from", "$D/pub", "--web-root", "$D/www", "--crcpatch-url", "http://h/p",
        "--version", "1"}, 0,
       "published 1 files: 1 payloads written, 0 unchanged, 0 removed\n"
       "configuration: $D/www$Snew$Semb.launcher.config.xml\n"
       "crclist: $D/www$Sp$S1$Scrclist\n"
       "chunks: 1, 1 new (4 bytes) in 1 packs written\n"
       "chunk index: $D/www$Sp$S1$Scrclist.chunks\n",
       "'emb.bin' is not among the published"},
      {{"unpack", "$D/a.lz", "--size", "4", "-o", "$D/a.out"}, 0,
       "unpacked 4 bytes, crc32 ed82cd11\n", ""},
      {{"unpack", "$D/a.lz", "--size", "5", "-o", "$D/o"}, 1, "",
       "Unpack size mismatch | lz header size=4 expected=5"},
      {{"fetch", "$U/a.lz"}, 0, body, ""},
      {{"fetch", "$U/a.lz", "-o", "$D/fetched", "--refresh"}, 0, "", ""},
      {{"fetch", "--head", "$U/a.lz"}, 0, "70000\n", ""},
      {{"fetch", "--head", "$U/unsized"}, 0, "-1\n", ""},
      {{"fetch", "$U/missing"}, 1, "", "HTTP 404"},
      {{"fetch", "--head", "$U/missing"}, 1, "", "HTTP 404"},
      {{"fetch", "--max-bytes", "1000", "$U/a.lz"}, 1, "", "response too large (70000 bytes)"},
      // Signed by the Linux build; the Windows build checks it with BCrypt.
      {{"verify-publication", "--web-root", "$V", "--version", "1.0", "--trust-key", key_b,
        "--trust-key", key_a}, 0, "ok: serial 7, 3 files, expires 2036-12-04T01:30:12Z\n", ""},
      {{"verify-publication", "--web-root", "$V", "--version", "1.0", "--trust-key", key_b}, 1,
       "crclist.sig: no trusted key verifies the release signature\n", "1 problem(s)"},
      {{"verify-publication", "--web-root", "$V", "--version", "1.0", "--trust-key", key_a,
        "--channel", "beta"}, 1,
       "crclist.sig: release is for another product or channel: product emberfall, channel live\n",
       "1 problem(s)"},
      {{"verify-publication", "--web-root", "$V", "--version", "1", "--trust-key", key_a.substr(2)},
       2, "", "--trust-key takes"},
      {{"verify-publication", "--web-root", "$V", "--version", "1.0", "--trust-key", key_a,
        "--product", "Emberfall"}, 2, "", "--product and --channel take"},
      {{"sign", "--web-root", "$D", "--version", "1", "--sign-key", "$D/k", "--serial",
        "9007199254740993"}, 2, "", "--serial must be 1 to 2^53"},
      // Usage errors: exit code 2 and nothing done; a row past the argument
      // check fails later with exit code 1 instead.
      {{"publish", "--from", "$D/pub", "--web-root", "$D/www", "--crcpatch-url", "http://h/p",
        "--version", "1", "--chunk-sizes", "16,48,256"}, 2, "", "--chunk-sizes must be MIN,AVG,MAX"},
      {{"publish", "--from", "$D/pub", "--web-root", "$D/www", "--crcpatch-url", "http://h/p",
        "--version", "1", "--chunk-sizes", "16,64,256,1"}, 2, "", "--chunk-sizes must be MIN,AVG,MAX"},
      {{"publish", "--from", "$D/pub", "--web-root", "$D/www", "--crcpatch-url", "http://h/p",
        "--version", "1", "--threads", "9"}, 2, "", "--threads must be 1 to 8"},
      {{}, 2, "", "usage: embpatch"},
      {{"frobnicate"}, 2, "", "usage: embpatch"},
      {{"help", "nothing"}, 2, "", "usage: embpatch"},
      {{"xml-attr", "f", "a"}, 2, "", "usage: embpatch xml-attr"},
      {{"parse-crclist", "a", "b"}, 2, "", "usage: embpatch parse-crclist"},
      {{"crc32"}, 2, "", "usage: embpatch crc32"},
      {{"unpack", "$D/a.lz", "-o", "$D/o"}, 2, "", "usage: embpatch unpack"},
      {{"unpack", "$D/a.lz", "--size", "-4", "-o", "$D/o"}, 2, "", "usage: embpatch unpack"},
      {{"unpack", "--size", "4", "-o", "$D/o"}, 2, "", "usage: embpatch unpack"},
      {{"unpack", "$D/nope", "--size", "4", "-o", "$D/o"}, 1, "", "nope"},
      {{"fetch"}, 2, "", "usage: embpatch fetch"},
      {{"fetch", "--max-bytes", "lots", "http://a/"}, 2, "", "usage: embpatch fetch"},
      {{"fetch", "--bogus", "http://a/"}, 2, "", "usage: embpatch fetch"},
      {{"fetch", "--head", "-o", "x", "http://a/"}, 2, "", "usage: embpatch fetch"},
      {{"run"}, 2, "", "usage: embpatch run"},
      {{"run", "--game-dir", "$D", "--lang", "fr"}, 2, "", "--lang must be"},
      {{"run", "--game-dir", "$D", "--lang", "en", "--lang", "de"}, 2, "", "given twice"},
      {{"run", "--game-dir", "$D", "extra"}, 2, "", "usage: embpatch run"},
      {{"publish", "--from", "$D", "--web-root", "$D/w", "--crcpatch-url", "http://h/", "--version",
        "1", "--serial", "2"}, 2, "", "--serial needs --sign-key"},
      {{"run", "--game-dir", "$D", "--connections", "0"}, 2, "", "--connections must be"},
      {{"run", "--game-dir", "$D", "--connections", "17"}, 2, "", "--connections must be"},
      {{"run", "--game-dir", "$D", "--channel", "-beta"}, 2, "", "--product and --channel take"},
      // 16 is allowed: the next option is the one refused.
      {{"run", "--game-dir", "$D", "--connections", "16", "--trust-key", "04abc"}, 2, "",
       "--trust-key takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult r = Embpatch(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.out == Expand(c.out)) << r.out;  // no dump of binary output
    const std::string err = c.exit_code == 1 ? test::LastLine(r.err) : r.err;
    EXPECT_TRUE(c.err.empty() ? r.err.empty() : err.find(Expand(c.err)) != std::string::npos)
        << r.err;
  }
  EXPECT_EQ(test::ReadFileBytes(dir_ / "a.out"), "abcd");
  EXPECT_TRUE(test::ReadFileBytes(dir_ / "fetched") == body);
  EXPECT_FALSE(fs::exists(dir_ / "o"));
  std::string requests;
  for (const test::RecordedRequest& r : server_.Requests()) {
    requests += r.method + " " + r.target + " " + r.Header("Pragma").value_or("-") + ", ";
  }
  EXPECT_EQ(requests, "GET /a.lz -, GET /a.lz no-cache, HEAD /a.lz -, HEAD /unsized -, "
                      "GET /missing -, HEAD /missing -, GET /a.lz -, ");

  const ProcessResult help = Embpatch({"--help"});  // on stdout, naming every command
  EXPECT_THAT(Head(help), StartsWith("0 usage: embpatch <command>"));
  EXPECT_THAT(help.out, HasSubstr("parse-crclist"));
  EXPECT_EQ(Head(Embpatch({"parse-config", "--help"})), "0 usage: embpatch parse-config FILE");
  EXPECT_EQ(Head(Embpatch({"help", "parse-crclist"})), "0 usage: embpatch parse-crclist FILE");
  // The usage line and the option lines come from the same table.
  EXPECT_EQ(Embpatch({"help", "fetch"}).out,
            "usage: embpatch fetch URL [--head] [--max-bytes N] [--refresh] [-o FILE]\n\n"
            "Requests URL exactly as the launcher does (same client, user agent,\n"
            "time-outs, proxy and certificate rules) and writes the body to stdout,\n"
            "or to FILE with -o. On a terminal the body is shown line by line with\n"
            "control characters and invalid UTF-8 escaped as \\xNN; redirected, it\n"
            "is written unchanged.\n"
            "  --head         send HEAD instead and print the Content-Length, or -1\n"
            "                 when the server gives none\n"
            "  --max-bytes N  refuse a body larger than N bytes\n"
            "  --refresh      ask caches on the way for a fresh copy\n"
            "Exit 0; on a failure the client's reason (for example \"HTTP 404\" or\n"
            "\"WinHTTP connect: cannot connect (12029)\") is the last line on stderr and\n"
            "the exit code is 1.\n");
}

// Each round starts from a stale file, so the worker hashes, applies and ends
// each time: where an exit-time fault of it shows (Windows checks the heap).
TEST_F(EmbpatchTest, RunUpdatesInEveryLanguageEveryTime) {
  const std::string a(70000, 'a');
  const test::Served published =
      test::BuildPublication(server_.UrlUtf8("/p"), {{"bin/game.exe", "entry"}, {"data/a.bin", a}});
  server_.ServeFiles(published);
  const std::string transfer =
      "downloaded " +
      std::to_string(published.at("/p/1/bin/game.exe.lz").size() +
                     published.at("/p/1/data/a.bin.lz").size()) +
      " bytes, reused 0 bytes from local files, resumed 0 bytes";
  server_.Serve("/broken.xml", Response::Status(500));
  server_.Serve("/bad.xml", Response::Ok("<torrent_config/>"));
  for (const auto& [lang, updated] :
       {std::pair{"en", "2 files updated"}, {"tr", "2 dosya g\xC3\xBCncellendi"},
        {"de", "2 Dateien aktualisiert"}, {"en", "2 files updated"}}) {
    SCOPED_TRACE(lang);
    fs::remove_all(dir_ / "game");
    Write("game/data/a.bin", std::string(70000, 'b'));
    const ProcessResult r = Embpatch({"run", "--game-dir", "$D/game", "--lang", lang,
                                      "--config-url", "$U/broken.xml", "--config-url", "$U/c.xml"});
    EXPECT_EQ("exit " + std::to_string(r.exit_code) + ": " + test::LastLine(r.out),
              "exit 0: " + transfer) << r.err;
    EXPECT_EQ(test::LastLine(r.out.substr(0, r.out.rfind(transfer))), updated);
    EXPECT_THAT(r.out, HasSubstr("68.7 kB / 68.7 kB"));  // progress lines
    EXPECT_TRUE(test::ReadFileBytes(dir_ / "game/data/a.bin") == a);
  }
  EXPECT_EQ(server_.RequestCount("/broken.xml"), 4 * 3u);  // three attempts, then the next URL
  const ProcessResult r =
      Embpatch({"run", "--game-dir", "$D/game", "--lang", "en", "--config-url", "$U/bad.xml"});
  EXPECT_EQ(std::to_string(r.exit_code) + " " + r.err,
            "1 Patch configuration is incomplete. Please contact support.\nmissing crcpatch_url\n");
}

// What publish and pack write, installed by embpatch run and decoded by the
// launcher's decoder, on both builds; signing, Ctrl-C and a terminal on Linux.
class EmbpatchPublishTest : public EmbpatchTest {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    files_ = {{"bin/game.exe", std::string(50000, '\x90') + "entry"},
              {"data/Town Hall.pak", text},
              {"data/m\xC3\xBCzik.txt", "ate\xC5\x9F\n"},
              {"empty.dat", ""}};
    for (const auto& [path, contents] : files_) Write("src/" + path, contents);
  }

  ProcessResult Publish(std::vector<std::string> extra = {}, std::string url = "$U/patch") {
    std::vector<std::string> args = {"publish", "--from", "$D/src", "--web-root", "$D/www",
                                     "--crcpatch-url", url, "--version", "3.1", "--run-path",
                                     "bin/game.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Embpatch(args);
  }

  // embpatch run into an empty folder: every file arrives as published.
  void ExpectInstalls(std::vector<std::string> trust = {}) {
    server_.ServeFiles(test::ReadFolder(www_));
    fs::remove_all(dir_ / "player");
    std::vector<std::string> args = {"run", "--game-dir", "$D/player", "--lang", "en",
                                     "--config-url", "$U/new/emb.launcher.config.xml"};
    args.insert(args.end(), trust.begin(), trust.end());
    const ProcessResult r = Embpatch(args);
    EXPECT_THAT(r.out, HasSubstr(std::to_string(files_.size()) + " files updated")) << r.err;
    EXPECT_THAT(test::LastLine(r.out), StartsWith("downloaded "));
    for (const auto& [path, contents] : files_) {
      EXPECT_TRUE(test::ReadFileBytes(dir_ / ("player/" + path)) == contents) << path;
    }
  }

  std::map<std::string, std::string> files_;
  const fs::path www_ = dir_ / "www";
  const fs::path version_ = www_ / "patch/3.1";
};

TEST_F(EmbpatchPublishTest, WritesWhatTheLauncherReadsAndRewritesOnlyWhatChanged) {
  EXPECT_EQ(Head(Publish()), "0 published 4 files: 4 payloads written, 0 unchanged, 0 removed");
  EXPECT_EQ(ParsePatchConfig(test::ReadFileBytes(www_ / "new/emb.launcher.config.xml"))
                .run_path_wide, u"bin\\game.exe");
  EXPECT_EQ(test::ReadFileBytes(version_ / "bin/game.exe.lz").substr(0, 4), "MCOZ");
  EXPECT_LT(test::ReadFileBytes(version_ / "data/Town Hall.pak.lz").size(),
            files_["data/Town Hall.pak"].size() / 2);  // it compresses

  const auto untouched = fs::last_write_time(version_ / "bin/game.exe.lz");
  const auto list_time = fs::last_write_time(version_ / "crclist");
  EXPECT_EQ(Head(Publish()), "0 published 4 files: 0 payloads written, 4 unchanged, 0 removed");
  EXPECT_EQ(fs::last_write_time(version_ / "crclist"), list_time);

  Write("src/data/Town Hall.pak", files_["data/Town Hall.pak"] += "more");
  fs::remove(dir_ / "src/empty.dat");
  files_.erase("empty.dat");
  EXPECT_EQ(Head(Publish()), "0 published 3 files: 1 payloads written, 2 unchanged, 1 removed");
  EXPECT_FALSE(fs::exists(version_ / "empty.dat.lz"));
  EXPECT_EQ(fs::last_write_time(version_ / "bin/game.exe.lz"), untouched);
  ExpectInstalls();
}

TEST_F(EmbpatchPublishTest, WritesBareOrSinglePayloadsOnRequestAndRefusesWhatLaunchersWould) {
  ASSERT_EQ(Publish({"--bare", "--level", "1"}).exit_code, 0);
  ExpectInstalls();
  EXPECT_EQ(test::ReadFileBytes(version_ / "bin/game.exe.lz").substr(0, 4),
            std::string("\x55\xC3\0\0", 4));  // the size, 50005

  const ProcessResult r = Embpatch({"pack", "$D/src/data/Town Hall.pak", "-o", "$D/one.lz"});
  const std::string packed = test::ReadFileBytes(dir_ / "one.lz");
  EXPECT_EQ(Head(r), "0 dfe74867 200004 " + std::to_string(packed.size())) << r.err;
  const std::vector<std::uint8_t> decoded = DecodePayload({packed.begin(), packed.end()}, 200004);
  EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == files_["data/Town Hall.pak"]);

  // Refused before anything is written: what launchers would refuse.
  fs::remove_all(www_);
  EXPECT_EQ(test::LastLine(Publish({}, "ftp://h/p").err),
            "Invalid torrent config | crcpatch_url is not http(s): ftp://h/p/");
  if (!test::IsWindowsBuild()) {  // where no file can have the name
    Write("src/lpt1.txt", "device");  // a device name on Windows
    const ProcessResult device = Publish();
    EXPECT_EQ(device.exit_code, 1);
    EXPECT_THAT(device.err, HasSubstr("'lpt1.txt' cannot be published"));
  }
  EXPECT_FALSE(fs::exists(www_ / "new"));
}

TEST_F(EmbpatchPublishTest, ASignedPublicationInstallsAndVerifiesUntilItsFilesAreEdited) {
  if (test::IsWindowsBuild()) GTEST_SKIP() << "only the Linux build signs";
  Write("pass", "correct horse\n");
  Write("wrong", "correct horse battery\n");
  ProcessResult r = Embpatch({"keygen", "--out", "$D/a.pem", "--passphrase-file", "$D/pass"});
  const std::string key_a = r.out.substr(0, r.out.find('\n'));  // the public half
  ASSERT_TRUE(r.exit_code == 0 && key_a.size() == 130 && key_a.starts_with("04")) << r.out;
  EXPECT_EQ(fs::status(dir_ / "a.pem").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string pem = test::ReadFileBytes(dir_ / "a.pem");
  EXPECT_THAT(pem, StartsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  EXPECT_THAT(Embpatch({"keygen", "--out", "$D/a.pem"}).err, HasSubstr("the file exists"));
  EXPECT_EQ(test::ReadFileBytes(dir_ / "a.pem"), pem);
  // Documents this key did not sign do not count for the next serial.
  std::string foreign = test::ReadFileBytes(test::TestDataPath("signing/www/patch/1.0/crclist.sig"));
  Write("www/a/crclist.sig", foreign);  // serial 7
  Write("www/b/crclist.sig", foreign.replace(foreign.find("serial 7"), 8, "serial 9223372036854775806"));

  const std::vector<std::string> key = {"--sign-key", "$D/a.pem", "--passphrase-file", "$D/pass"};
  r = Publish(key);
  const size_t at = r.out.find("signed 4 files: serial 1, expires ");
  const std::string expires = at == std::string::npos ? "" : r.out.substr(at + 34, 20);
  ASSERT_TRUE(ParseUtcTime(expires)) << r.out << r.err;  // for 30 days from now:
  EXPECT_NEAR(static_cast<double>(*ParseUtcTime(expires) - std::time(nullptr)), 30 * 86400.0, 60.0);
  EXPECT_THAT(r.out, HasSubstr(", product emberfall, channel live, key " + key_a +
                               "\nrelease document: " + Utf8Path(version_ / "crclist.sig") + "\n"));

  // The release record, outside the game folder, keeps the serial accepted.
  ExpectInstalls({"--trust-key", key_a, "--trust-state", "$D/player.trust"});
  EXPECT_EQ(test::ReadFileBytes(dir_ / "player.trust"), "EMBTR1\nserial 1\n");
  const std::vector<std::string> verify = {"verify-publication", "--web-root", "$D/www",
                                           "--version", "3.1", "--trust-key", key_a};
  EXPECT_EQ(Head(Embpatch(verify)), "0 ok: serial 1, 4 files and chunks, expires " + expires);

  // Each row acts on what the rows before it left; the exit code, then the
  // first line of stdout (exit 0) or where stderr holds the expected text.
  const fs::path payload = version_ / "data/Town Hall.pak.lz";
  const std::string original = test::ReadFileBytes(payload);
  const std::string muzik = "data/m\xC3\xBCzik.txt: ";
  const std::string serial_bound = "9007199254740992";  // 2^53
  const std::vector<std::string> sign = {"sign", "--version", "3.1", "--web-root", "$D/www"};
  using Args = std::vector<std::string>;
  const struct {
    std::function<void()> edit;
    Args args;
    std::string expected;
  } steps[] = {
      {nullptr, {"--sign-key", "$D/a.pem"}, "1 a.pem' is encrypted: give its passphrase"},
      {nullptr, {"--sign-key", "$D/a.pem", "--passphrase-file", "$D/wrong"}, "1 cannot decrypt"},
      // Re-signing takes the next serial by default.
      {nullptr, key, "0 signed 4 files: serial 2, "},
      // A payload edited on the server: signing and a signed publish refuse, naming it.
      {[&] { test::WriteFileBytes(payload, std::string(original).replace(original.size() - 5, 1, "~")); },
       key, "1 embpatch sign: data/Town Hall.pak: "},
      {nullptr, {"publish", "--from", "$D/src", "--web-root", "$D/www", "--crcpatch-url", "$U/patch",
                 "--version", "3.1", "--run-path", "bin/game.exe", "--sign-key", "$D/a.pem",
                 "--passphrase-file", "$D/pass"},
       "1 embpatch publish: data/Town Hall.pak: the payload in the web root does not decode to "
       "this file; not signed\nembpatch publish: 1 payload(s) refused; nothing written\n"},
      // A changed file published unsigned is signed only from the source.
      {[&] {
         test::WriteFileBytes(payload, original);
         Write("src/data/m\xC3\xBCzik.txt", files_["data/m\xC3\xBCzik.txt"] = "evil!\n");
         EXPECT_THAT(Publish().err, HasSubstr("crclist.sig no longer matches"));
         const ProcessResult v = Embpatch(verify);
         EXPECT_EQ(std::to_string(v.exit_code) + " " + v.out,
                   "1 crclist.sig: crclist does not match the signed release\n"
                   "crclist.chunks: differs from the signed SHA-256 and size\n" + muzik +
                       "decoded contents differ from the signed SHA-256\n");
       }, key, "1 embpatch sign: " + muzik + "decoded contents differ from the earlier signed release"},
      {nullptr, {"--channel", "beta", "--sign-key", "$D/a.pem", "--passphrase-file", "$D/pass"},
       "1 embpatch sign: crclist.sig: no earlier release of product emberfall, channel beta"},
      {[&] { Write("src/empty.dat", "x"); }, {"--from", "$D/src", "--sign-key", "$D/a.pem",
                                               "--passphrase-file", "$D/pass"},
       "1 embpatch sign: empty.dat: the payload does not decode to the source file"},
      {[&] { Write("src/empty.dat", ""); }, {"--from", "$D/src", "--serial", serial_bound,
                                              "--sign-key", "$D/a.pem", "--passphrase-file", "$D/pass"},
       "0 signed 4 files: serial " + serial_bound + ", "},
      {nullptr, key, "1 embpatch sign: serial 9007199254740993 is past the highest"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.args) + " " + step.expected);
    if (step.edit) step.edit();
    Args args = step.args;
    if (args[0] != "publish") args.insert(args.begin(), sign.begin(), sign.end());
    r = Embpatch(args);
    const std::string got = std::to_string(r.exit_code) + " " + (r.exit_code == 0 ? r.out : r.err);
    EXPECT_EQ(got.substr(0, 2), step.expected.substr(0, 2)) << got;
    EXPECT_THAT(got, HasSubstr(step.expected.substr(2))) << got;
  }
  EXPECT_THAT(Head(Embpatch(verify)), StartsWith("0 ok: serial " + serial_bound + ", 4 files and chunks, "));
  ExpectInstalls({"--trust-key", key_a});
}

// Chunked releases: two versions in one web root share their packs; every
// file comes back from its chunks; the figures of update-cost; the signature
// binds the index.
class EmbpatchChunkTest : public EmbpatchPublishTest {
 protected:
  void SetUp() override {
    EmbpatchPublishTest::SetUp();
    std::mt19937 random(7);  // incompressible: chunks stored raw
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    Write("src/data/noise.bin", files_["data/noise.bin"] = noise);
  }
  ChunkIndex Index(const std::string& version) const {
    std::string reason;
    const std::optional<ChunkIndex> index =
        ParseChunkIndex(test::ReadFileBytes(www_ / "patch" / version / "crclist.chunks"), reason);
    EXPECT_TRUE(index) << reason;
    return index.value_or(ChunkIndex{});
  }
  // Every file of |version|'s index put together with DecodeChunk from the
  // packs; each pack checked to be named by its SHA-256.
  void ExpectReassembles(const std::string& version) const {
    const ChunkIndex index = Index(version);
    EXPECT_EQ(index.crclist_sha256, Sha256Of(test::ReadFileBytes(www_ / "patch" / version / "crclist")));
    for (const PackRef& pack : index.packs) {
      const std::string bytes = test::ReadFileBytes(packs_ / PackFileName(pack.sha256));
      EXPECT_TRUE(Sha256Of(bytes) == pack.sha256 && bytes.size() == pack.size) << HexEncode(pack.sha256);
    }
    ASSERT_EQ(index.files.size(), files_.size());
    for (const IndexedFile& file : index.files) {
      std::string joined, reason;
      for (const std::uint32_t number : file.chunks) {
        const IndexedChunk& chunk = index.chunks[number];
        const std::string pack = test::ReadFileBytes(packs_ / PackFileName(index.packs[chunk.pack].sha256));
        const std::string stored = pack.substr(chunk.offset, chunk.stored_size);
        const auto decoded = DecodeChunk(chunk, {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()}, reason);
        ASSERT_TRUE(decoded) << file.path << ": " << reason;
        joined.append(decoded->begin(), decoded->end());
      }
      EXPECT_TRUE(joined == files_.at(file.path)) << version << " " << file.path;
    }
  }
  std::uint64_t PackBytes() const {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(packs_)) total += entry.file_size();
    return total;
  }
  bool HasPayloads(const std::string& version) const {
    for (const auto& entry : fs::recursive_directory_iterator(www_ / "patch" / version)) {
      if (entry.path().extension() == ".lz") return true;
    }
    return false;
  }
  const fs::path packs_ = www_ / "patch/packs";
};

TEST_F(EmbpatchChunkTest, ASmallEditStoresOnlyItsChunksAndCostsThem) {
  // Each row publishes the folder as edited into one version and states what
  // the packs grew by: at most two chunks for an insertion in the noise.
  const std::uint64_t max_chunk = kDefaultChunkerParams.max_size;
  const struct {
    std::string version;
    std::vector<std::string> options;
    bool edit;
    std::uint64_t min_growth, max_growth;
    bool payloads, index;
  } rows[] = {
      {"3.1", {}, false, 1 << 20, 2 << 20, true, true},
      {"3.2", {}, true, 1, 2 * max_chunk, true, true},
      {"3.3", {"--chunks-only"}, false, 0, 0, false, true},
      {"3.4", {"--no-chunks"}, false, 0, 0, true, false},
      // Other sizes cut other chunks: nearly all stored again.
      {"3.5", {"--chunk-sizes", "4,16,64", "--threads", "2"}, false, 1 << 20, 2 << 20, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    if (row.edit) {
      std::string& noise = files_["data/noise.bin"];
      noise.insert(noise.size() / 2, "an edit in the middle");
      Write("src/data/noise.bin", noise);
    }
    const std::uint64_t before = fs::exists(packs_) ? PackBytes() : 0;
    std::vector<std::string> args = {"publish", "--from", "$D/src", "--web-root", "$D/www",
                                     "--crcpatch-url", "$U/patch", "--version", row.version,
                                     "--run-path", "bin/game.exe"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ProcessResult r = Embpatch(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GE(PackBytes() - before, row.min_growth);
    EXPECT_LE(PackBytes() - before, row.max_growth);
    EXPECT_EQ(HasPayloads(row.version), row.payloads);
    EXPECT_EQ(fs::exists(www_ / "patch" / row.version / "crclist.chunks"), row.index);
    if (row.index) ExpectReassembles(row.version);
  }
  EXPECT_EQ(Index("3.5").params, (ChunkerParams{4 << 10, 16 << 10, 64 << 10}));
  // 3.1 to 3.2: the chunks of the edit, adjacent in one new pack.
  const ChunkIndex old_index = Index("3.1"), new_index = Index("3.2");
  std::set<Sha256Digest> old_chunks;
  for (const IndexedChunk& chunk : old_index.chunks) old_chunks.insert(chunk.sha256);
  std::uint64_t fetched = 0, new_bytes = 0;
  for (const IndexedChunk& chunk : new_index.chunks) {
    if (!old_chunks.count(chunk.sha256)) fetched += chunk.stored_size, new_bytes += chunk.size;
  }
  const std::string cost = Embpatch({"update-cost", "--web-root", "$D/www", "--from", "3.1", "--to", "3.2"}).out;
  EXPECT_EQ(cost, "changed 1 files\ndownload " + std::to_string(fetched) + " bytes in 1 requests\n" +
                      "reused " + std::to_string(files_["data/noise.bin"].size() - new_bytes) + " bytes\n" +
                      "whole-file " + std::to_string(fs::file_size(www_ / "patch/3.2/data/noise.bin.lz")) +
                      " bytes\nindex " + std::to_string(fs::file_size(www_ / "patch/3.2/crclist.chunks")) +
                      " bytes\n");
  EXPECT_GT(fetched, 0u);
  // A damaged index beside them is named and its chunks not trusted.
  test::WriteFileBytes(www_ / "patch/3.1/crclist.chunks", "EMBCHK1\n");
  const ProcessResult r = Publish({"--chunks-only"});
  EXPECT_THAT(r.err, HasSubstr("3.1" + Expand("$S") + "crclist.chunks: "));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(EmbpatchChunkTest, TheSignatureBindsTheIndexAndWithoutPayloadsTheChunksAreChecked) {
  if (test::IsWindowsBuild()) GTEST_SKIP() << "only the Linux build signs";
  ProcessResult r = Embpatch({"keygen", "--out", "$D/k.pem"});
  const std::string key = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(Publish({"--chunks-only", "--sign-key", "$D/k.pem"}).exit_code, 0);
  const std::string index = test::ReadFileBytes(version_ / "crclist.chunks");
  EXPECT_THAT(test::ReadFileBytes(version_ / "crclist.sig"),
              HasSubstr("\nfile " + HexEncode(Sha256Of(index)) + " " + std::to_string(index.size()) +
                        " :chunks\nfile "));
  const std::vector<std::string> verify = {"verify-publication", "--web-root", "$D/www",
                                           "--version", "3.1", "--trust-key", key};
  const ChunkIndex parsed = Index("3.1");
  const IndexedChunk& first = parsed.chunks[parsed.files[0].chunks[0]];  // of bin/game.exe
  const fs::path pack = packs_ / PackFileName(parsed.packs[first.pack].sha256);
  const std::string pack_bytes = test::ReadFileBytes(pack);
  std::string altered = index;
  altered[altered.size() - 1] ^= 1;  // the last chunk number of the last file
  const struct {
    std::function<void()> edit;
    std::string verified;  // the exit code and stdout of verify-publication
  } rows[] = {
      {nullptr, "0 ok: serial 1, 5 files and chunks, expires "},
      {[&] { test::WriteFileBytes(version_ / "crclist.chunks", altered); },
       "1 crclist.chunks: differs from the signed SHA-256 and size\n"},
      {[&] {
         test::WriteFileBytes(version_ / "crclist.chunks", index);
         std::string damaged = pack_bytes;
         damaged[first.offset + first.stored_size / 2] ^= 0x40;
         test::WriteFileBytes(pack, damaged);
       }, "1 bin/game.exe: from its chunks: chunk "},
      {[&] { fs::remove(version_ / "crclist.chunks"); }, "1 crclist.chunks: signed but missing\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verified);
    if (row.edit) row.edit();
    r = Embpatch(verify);
    EXPECT_THAT(std::to_string(r.exit_code) + " " + r.out, StartsWith(row.verified));
  }
  // The damaged pack is refused by the signer too.
  test::WriteFileBytes(version_ / "crclist.chunks", index);
  r = Embpatch({"sign", "--web-root", "$D/www", "--version", "3.1", "--sign-key", "$D/k.pem",
                "--from", "$D/src"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("bin/game.exe: from its chunks: chunk "));
}

// SIGINT (from timeout(1)) while the run hangs in its first request: exit 130.
TEST_F(EmbpatchPublishTest, CtrlCCancelsTheRunWithExitCode130) {
  if (test::IsWindowsBuild()) GTEST_SKIP() << "SIGINT from timeout(1): Linux only";
  server_.Serve("/c.xml", Response::Stall(std::chrono::seconds(20)));
  const ProcessResult r = test::RunProcess(
      "/usr/bin/timeout",
      {"--preserve-status", "-s", "INT", "3", test::BuiltProgram("embpatch").string(), "run",
       "--game-dir", Expand("$D"), "--config-url", Expand("$U/c.xml")},
      std::chrono::seconds(11));
  EXPECT_EQ(server_.RequestCount("/c.xml"), 1u);
  EXPECT_EQ(r.exit_code, 130) << r.err;
}

// A body on a terminal (script(1) gives one; it ends lines with "\r\n") is shown
// escaped, so a server cannot send the terminal control sequences.
TEST_F(EmbpatchPublishTest, FetchEscapesABodyShownOnATerminal) {
  if (test::IsWindowsBuild()) GTEST_SKIP() << "script(1): Linux only";
  server_.Serve("/b", Response::Ok("# list\n\x1b]0;title\x07\xff\r\n"));
  const ProcessResult r = test::RunProcess("/usr/bin/script", {"-q", "-e", "-c",
      test::BuiltProgram("embpatch").string() + " fetch " + Expand("$U/b"), "/dev/null"});
  EXPECT_EQ(std::to_string(r.exit_code) + " " + r.out,
            "0 # list\r\n\\x1B]0;title\\x07\\xFF\\x0D\r\n");
}

}  // namespace
}  // namespace emberfall
