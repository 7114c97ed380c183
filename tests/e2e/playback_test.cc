// Playback end to end: raw delivery, the preset list, live ffmpeg streams and prepared copies in
// the transcode cache. A stand-in "ffmpeg" script first on PATH records its arguments and does
// what the test tells it; the last tests run the real ffmpeg on a generated tone.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using testutil::HttpReply;

// Reads the whole file as bytes. A missing file gives an empty string, so Args and Runs see
// nothing before the first run.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or truncates the file. Mode("") leaves ffmpeg.mode empty, which the script treats as no
// mode.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Fills n bytes from the index and the seed, so the same call always gives the same bytes; for
// seed 7 the first three are 7, 138 and 18 (269 mod 251). flac_ and stream_out_ differ in seed and
// size, so a reply can be told apart from the source.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// Waits (without a deadline of its own: ctest's timeout ends a hung test) until done() holds.
template <class F>
void WaitFor(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The stand-in records its arguments one per line in ffmpeg.args (an empty argument is an empty
// line), appends a line to ffmpeg.runs, writes its pid to ffmpeg.pid, then acts on ffmpeg.mode:
//   (none)      writes stream.out to standard output, or to its last argument when that is not -
//   fail        leaves "partial" in its output file (when it has one) and exits 3
//   fail-after  writes some bytes to standard output, then exits 4
//   endless     writes zeros to standard output until it dies
//   wait-go     waits until the file "go" exists, then as (none)
constexpr const char* kStandIn = R"(#!/bin/sh
d="$(dirname "$0")/.."
echo $$ > "$d/ffmpeg.pid"
: > "$d/ffmpeg.args"
for a in "$@"; do printf '%s\n' "$a" >> "$d/ffmpeg.args"; last="$a"; done
echo run >> "$d/ffmpeg.runs"
mode=$(cat "$d/ffmpeg.mode" 2>/dev/null)
case "$mode" in
  fail) [ "$last" != "-" ] && printf partial > "$last"; exit 3 ;;
  fail-after) printf 'partial bytes'; exit 4 ;;
  endless) exec cat /dev/zero ;;
  wait-go) while [ ! -e "$d/go" ]; do sleep 0.05; done ;;
esac
if [ "$last" = "-" ]; then cat "$d/stream.out"; else cat "$d/stream.out" > "$last"; fi
)";

// Each test lays out a bin directory holding the ffmpeg script, a music tree and an abs tree in
// its own temporary directory. Start launches the server and scans both trees. Tests then steer
// the script through Mode and read back ffmpeg.args, ffmpeg.runs and the tmpfs cache directory.
class PlaybackTest : public e2e::ServerTest {
 protected:
  void SetUp() override {
    // PATH is saved before any change so TearDown can restore it. setenv changes this process's
    // environment, and the server process started afterwards finds ffmpeg through it.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    fs::create_directories(dir() + "/bin");
    fs::create_directories(dir() + "/music");
    fs::create_directories(dir() + "/abs");
    WriteFile(dir() + "/bin/ffmpeg", kStandIn);
    // owner_all gives the owner read, write and execute, so the script can run.
    fs::permissions(dir() + "/bin/ffmpeg", fs::perms::owner_all);
    // In its default mode the script copies stream.out to its output.
    WriteFile(dir() + "/stream.out", stream_out_);
    WriteFile(dir() + "/music/a.flac", flac_);
    // A blank and a semicolon in the name exercise the escaping in the content-disposition header.
    WriteFile(dir() + "/music/a b;c.mp3", "ID3 tiny");
    WriteFile(dir() + "/abs/x.flac", "absolute");
  }
  // setenv lasts for the whole test process, so PATH is restored here even after a failed test.
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // Starts the server with the stand-in first on PATH (or, with_ffmpeg false, with no ffmpeg on
  // PATH at all), scans music (relative) and abs (absolute) and notes the file ids.
  void Start(e2e::ServerOptions options, bool with_ffmpeg = true) {
    // The no-ffmpeg PATH names a directory that is never created, so no ffmpeg can be found on it.
    std::string path = with_ffmpeg ? dir() + "/bin:" + old_path_ : dir() + "/nothing";
    setenv("PATH", path.c_str(), 1);
    StartServer(options);
    // The ASSERT inside StartServer only returns from StartServer, so the failure is checked here
    // before logging in.
    if (HasFatalFailure()) return;
    e2e::Client admin = LoggedIn("admin", "pw", 1);
    // "music" is relative and resolves against the server's working directory, dir(), so its
    // indexed path stays relative. The "./" prefix expected in the stream arguments depends on
    // this.
    for (std::string root : {std::string("music"), dir() + "/abs"}) {
      HttpReply r = admin.Call("/walk", R"({"root":")" + root + R"(","pattern":[".flac",".mp3"]})");
      ASSERT_EQ(r.status, 200u) << r.body;
    }
    flac_id_ = IdOf("a.flac");
    mp3_id_ = IdOf("a b;c.mp3");
    abs_id_ = IdOf("x.flac");
  }

  // The search matches substrings, so results are compared against the exact filename. A missing
  // file records a failure and gives -1.
  int64_t IdOf(const std::string& filename) {
    HttpReply r = Api("/search_files", R"({"filename":")" + filename + R"(","limit":10})");
    boost::json::value v = boost::json::parse(r.body);
    for (const auto& f : v.at("files").as_array()) {
      if (f.at("filename").as_string() == filename) return f.at("id").as_int64();
    }
    ADD_FAILURE() << "no file " << filename << ": " << r.body;
    return -1;
  }

  // A GET with no body, plus optional headers such as Range.
  HttpReply Get(const std::string& target,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testutil::Fetch(port(), "GET", "/api/v1" + target, "", std::move(headers));
  }

  // Holds only the last run's arguments, since the script empties ffmpeg.args each time it starts.
  std::string Args() const { return ReadFile(dir() + "/ffmpeg.args"); }
  // Each run appends one "run" line, so the newline count is the number of runs, 0 before the
  // first.
  int Runs() const {
    std::string runs = ReadFile(dir() + "/ffmpeg.runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  void Mode(const std::string& mode) { WriteFile(dir() + "/ffmpeg.mode", mode); }
  // Lists everything in tmpfs, hidden temporary files included, sorted so the result compares
  // equal to an expected vector.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir() + "/tmpfs")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Two presets share the name "dup" and one has an empty name, so tests can show which one a
  // lookup picks and that an empty name never matches.
  static constexpr const char* kPresets =
      R"([{"name":"opus96","args":"-c:a libopus -b:a 96k","format":"ogg"},)"
      R"({"name":"dup","args":"first","format":"mp3"},)"
      R"({"name":"dup","args":" a  b ","format":"ogg"},)"
      R"({"name":"","args":"never","format":"wav"}])";
  // ffmpeg_threads 2 becomes the "-threads 2" pair at the front of every argument list below. A
  // life_time of 0 lets the cleaner remove a prepared copy without waiting.
  static e2e::ServerOptions Options(int64_t life_time = 600) {
    return {.presets_json = kPresets,
            .extra_api_json = R"(, "ffmpeg_threads": 2)",
            .file_life_time = life_time};
  }

  std::string old_path_;
  // 300 KiB (307200 bytes) of source, more than the 200 KiB the script emits, so the filesize in a
  // prepare reply shows which file was measured.
  const std::string flac_ = Bytes(300 * 1024, 7);
  const std::string stream_out_ = Bytes(200 * 1024, 3);
  int64_t flac_id_ = -1, mp3_id_ = -1, abs_id_ = -1;
};

TEST_F(PlaybackTest, GetFileCopiesTheWholeFileWithoutRanges) {
  Start(Options());
  const std::string body = R"({"id":)" + std::to_string(flac_id_) + "}";
  // /get_file takes the id in a POST body and sends the whole file with no download name.
  HttpReply r = Api("/get_file", body);
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.body, flac_);
  EXPECT_FALSE(r.HasHeader("content-disposition"));
  HttpReply ranged =
      testutil::Fetch(port(), "POST", "/api/v1/get_file", body, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(ranged.status, 200u);  // the header is ignored
  EXPECT_EQ(ranged.body, flac_);
  // The log shows the path as indexed, relative to the server's directory.
  EXPECT_NE(ServerLog().find("[api] Get pipe raw file music/a.flac\n"), std::string::npos);

  // A missing or negative id fails validation, but 0 passes it and is looked up. An empty body
  // gives the decoder's EOF.
  const std::pair<std::string, std::string> errors[] = {
      {"{}", "\\\"id\\\" can't be none or negative"},
      {R"({"id":-1})", "\\\"id\\\" can't be none or negative"},
      {R"({"id":0})", "sql: no rows in result set"},
      {"", "EOF"},
  };
  for (const auto& [in, text] : errors) {
    HttpReply e = Api("/get_file", in);
    EXPECT_EQ(e.status, 500u) << in;
    EXPECT_EQ(e.body, "{\"error\":\"" + text + "\"}\n") << in;
  }
  // Indexed but gone from the disk: the system's open error.
  fs::remove(dir() + "/music/a.flac");
  HttpReply gone = Api("/get_file", body);
  EXPECT_EQ(gone.status, 500u);
  EXPECT_EQ(gone.body, "{\"error\":\"open music/a.flac: No such file or directory\"}\n");
}

TEST_F(PlaybackTest, GetFileDirectServesWithRangesConditionsAndTheDisplayName) {
  Start(Options());
  const std::string id = std::to_string(mp3_id_);
  HttpReply r = Get("/get_file_direct?id=" + id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "ID3 tiny");
  // The display name is percent-encoded in the UTF-8 filename* form: the blank becomes %20 and ';'
  // becomes %3B.
  EXPECT_EQ(r.Header("content-disposition"), "inline; filename*=UTF-8''a%20b%3Bc.mp3");
  EXPECT_EQ(r.Header("content-type"), "audio/mpeg");

  const std::string flac = std::to_string(flac_id_);
  // With a repeated id parameter the first value is used, so "nonsense" is never read. The Range
  // is honoured with 206 and the first 100 bytes.
  HttpReply part = Get("/get_file_direct?id=" + flac + "&id=nonsense", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, flac_.substr(0, 100));
  HttpReply again =
      Get("/get_file_direct?id=" + flac, {{"If-Modified-Since", part.Header("last-modified")}});
  EXPECT_EQ(again.status, 304u);
  EXPECT_EQ(again.body, "");

  // Here -4 passes the integer check and is looked up, unlike the POST route, which refuses
  // negatives. A number too large for 64 bits counts as not an integer.
  const std::pair<std::string, std::string> errors[] = {
      {"", "parameter \\\"id\\\" can't be empty"},
      {"?id=", "parameter \\\"id\\\" should be an integer"},
      {"?id=abc", "parameter \\\"id\\\" should be an integer"},
      {"?id=99999999999999999999", "parameter \\\"id\\\" should be an integer"},
      {"?id=-4", "sql: no rows in result set"},
  };
  for (const auto& [query, text] : errors) {
    HttpReply e = Get("/get_file_direct" + query);
    EXPECT_EQ(e.status, 500u) << query;
    EXPECT_EQ(e.body, "{\"error\":\"" + text + "\"}\n") << query;
    EXPECT_FALSE(e.HasHeader("content-disposition")) << query;
  }
  fs::remove(dir() + "/music/a.flac");
  // The row still exists, so the lookup passes and the file server answers the missing file itself
  // with 404, not the JSON error.
  EXPECT_EQ(Get("/get_file_direct?id=" + flac).status, 404u);  // the file server's own reply
}

TEST_F(PlaybackTest, PresetListIsWrittenAsConfigured) {
  Start(Options());
  HttpReply r = Api("/get_ffmpeg_config_list");
  EXPECT_EQ(r.status, 200u);
  // The list comes back byte for byte as configured, with the duplicate and empty names.
  EXPECT_EQ(r.body, R"({"ffmpeg_config_list":)" + std::string(kPresets) + "}\n");
}

TEST_F(PlaybackTest, PresetListIsNullWhenNotConfigured) {
  Start({});
  // Without presets in the config, the list is JSON null.
  EXPECT_EQ(Api("/get_ffmpeg_config_list").body, "{\"ffmpeg_config_list\":null}\n");
}

TEST_F(PlaybackTest, StreamRunsFfmpegWithTheExactArgumentList) {
  Start(Options());
  struct Case {
    int64_t id;
    std::string config;
    std::string args;  // one per line
    std::string offered;
  };
  // offered is the source filename, the preset name and the format joined by dots. For "dup", " a
  // b " split at every single blank gives "", "a", "", "b", "", which show up as empty lines in
  // the expected list.
  const Case cases[] = {
      // A relative path gets "./" in front, so it is never read as an ffmpeg protocol.
      {flac_id_, "opus96",
       "-threads\n2\n-i\n./music/a.flac\n-c:a\nlibopus\n-b:a\n96k\n-f\nogg\n-\n",
       "a.flac.opus96.ogg"},
      // The later of two presets named alike; every single blank separates pieces.
      {flac_id_, "dup", "-threads\n2\n-i\n./music/a.flac\n\na\n\nb\n\n-f\nogg\n-\n",
       "a.flac.dup.ogg"},
      // An absolute path is passed unchanged.
      {abs_id_, "opus96",
       "-threads\n2\n-i\n" + dir() + "/abs/x.flac\n-c:a\nlibopus\n-b:a\n96k\n-f\nogg\n-\n",
       "x.flac.opus96.ogg"},
  };
  for (const Case& c : cases) {
    // Each case starts one stream with a GET query and checks the full argument list of that run.
    HttpReply r = Get("/get_file_stream?id=" + std::to_string(c.id) + "&config=" + c.config);
    EXPECT_EQ(r.status, 200u) << c.config;
    EXPECT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.body, stream_out_) << c.config;
    // The length is not known ahead of time, so the reply is chunked.
    EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.Header("content-disposition"), "inline; filename*=UTF-8''" + c.offered);
    EXPECT_EQ(Args(), c.args) << c.config;
  }
  // The log names the path as indexed and the preset.
  EXPECT_NE(ServerLog().find("[api] Stream file music/a.flac opus96\n"), std::string::npos);
}

TEST_F(PlaybackTest, StreamQueryAndPresetErrors) {
  Start(Options());
  const std::string id = std::to_string(flac_id_);
  struct Case {
    std::string query;
    unsigned status;
    std::string text;
  };
  const Case cases[] = {
      {"config=opus96", 500, "parameter \\\"id\\\" can't be empty"},
      {"id=x&config=opus96", 500, "parameter \\\"id\\\" should be an integer"},
      {"id=" + id, 500, "parameter \\\"config\\\" can't be empty"},
      {"id=" + id + "&config=", 404, "ffmpeg config not found"},  // an empty name never matches
      {"id=" + id + "&config=OPUS96", 404, "ffmpeg config not found"},
      {"id=999&config=nope", 500, "sql: no rows in result set"},  // the file is looked up first
  };
  for (const Case& c : cases) {
    HttpReply r = Get("/get_file_stream?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.text + "\"}\n") << c.query;
    EXPECT_FALSE(r.HasHeader("content-disposition")) << c.query;
  }
  // None of these cases got as far as starting ffmpeg. The preset errors are 404, the query and
  // lookup errors 500.
  EXPECT_EQ(Runs(), 0);
}

TEST_F(PlaybackTest, StreamFailureBeforeAnyByteIsTheJsonError) {
  Start(Options());
  // The script exits 3 before writing anything, so the server can still choose the status and send
  // the JSON error.
  Mode("fail");
  HttpReply r = Get("/get_file_stream?id=" + std::to_string(flac_id_) + "&config=opus96");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "{\"error\":\"exit status 3\"}\n");
  EXPECT_FALSE(r.HasHeader("content-disposition"));
  // The error is also logged with its status.
  EXPECT_NE(ServerLog().find("[api] [Error] 500 exit status 3\n"), std::string::npos);
}

TEST_F(PlaybackTest, StreamFailureAfterBytesCutsTheTransferShort) {
  Start(Options());
  // The script writes 13 bytes and exits 4 after the 200 header has gone out.
  Mode("fail-after");
  HttpReply r = Get("/get_file_stream?id=" + std::to_string(flac_id_) + "&config=opus96");
  EXPECT_EQ(r.status, 200u);
  EXPECT_FALSE(r.complete);            // never taken for a whole stream
  EXPECT_EQ(r.body, "partial bytes");  // and no JSON appended to the audio
  // The error line is written once the handler sees the exit, which can come after the client has
  // its cut reply, so the test waits for it.
  WaitFor(
      [&] { return ServerLog().find("[api] [Error] 500 exit status 4\n") != std::string::npos; });
}

TEST_F(PlaybackTest, StreamWithoutFfmpegOnThePath) {
  // Without ffmpeg on PATH, starting it fails and the system's error text becomes the JSON error.
  Start(Options(), /*with_ffmpeg=*/false);
  HttpReply r = Get("/get_file_stream?id=" + std::to_string(flac_id_) + "&config=opus96");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "{\"error\":\"No such file or directory\"}\n");
}

TEST_F(PlaybackTest, ClientGoneMidStreamEndsFfmpegWithoutAZombie) {
  Start(Options());
  // The script writes zeros without end, so only a hang-up can stop it.
  Mode("endless");
  {
    // A raw connection lets the client hang up in the middle of the body; it closes when conn
    // leaves the block.
    testutil::RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send("GET /api/v1/get_file_stream?id=" + std::to_string(flac_id_) +
                          "&config=opus96 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_FALSE(conn.WaitClosed());  // stream bytes arrived
  }                                   // the client hangs up
  // The script writes its pid followed by a newline, which is cut off below.
  const std::string pid = ReadFile(dir() + "/ffmpeg.pid");
  ASSERT_FALSE(pid.empty());
  // A zombie keeps its /proc entry until it is reaped, so this ends only once the child is gone.
  WaitFor([&] { return !fs::exists("/proc/" + pid.substr(0, pid.find('\n'))); });
  // The handler has ended too: its error line is written after the child was waited for.
  WaitFor([&] { return ServerLog().find("[api] [Error] 500") != std::string::npos; });
  // The server still answers after the aborted stream.
  EXPECT_EQ(Api("/hello").status, 200u);
}

TEST_F(PlaybackTest, PrepareConvertsOnceAndTheCopyIsServedWithRanges) {
  Start(Options());
  const std::string id = std::to_string(flac_id_);
  const std::string body = R"({"id":)" + id + R"(,"config_name":"opus96"})";
  HttpReply first = Api("/prepare_file_stream_direct", body);
  ASSERT_EQ(first.status, 200u) << first.body;
  // The filesize is that of the converted copy, the 200 KiB from stream.out, not the source's 300
  // KiB.
  EXPECT_EQ(first.body, R"({"file":{"id":)" + id + R"(,"folder_id":1,"foldername":"music",)" +
                            R"("filename":"a.flac","filesize":)" +
                            std::to_string(stream_out_.size()) + "}}\n");
  // ffmpeg wrote into a hidden temporary file ending in the format, renamed on success.
  std::string args = Args();
  // A prepare run passes -y and an output file in place of -f and "-".
  const std::string head = "-threads\n2\n-i\n./music/a.flac\n-c:a\nlibopus\n-b:a\n96k\n-y\n";
  ASSERT_EQ(args.substr(0, head.size()), head);
  std::string out = args.substr(head.size());
  // "./tmpfs/." is 9 characters and ".opus96.ogg." is 12, so the fixed part is 21 plus the id; for
  // id 1 it is "./tmpfs/.1.opus96.ogg.".
  EXPECT_EQ(out.substr(0, 21 + id.size()), "./tmpfs/." + id + ".opus96.ogg.");
  // The last five characters are ".ogg" and the newline that ends the argument line.
  EXPECT_EQ(out.substr(out.size() - 5), ".ogg\n");
  // Only the renamed copy remains; the temporary name is gone.
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{id + ".opus96.ogg"});
  EXPECT_EQ(ReadFile(dir() + "/tmpfs/" + id + ".opus96.ogg"), stream_out_);

  // A second prepare with the same body gets the same reply.
  HttpReply second = Api("/prepare_file_stream_direct", body);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(Runs(), 1);  // the cached copy is used

  // The id's text is offered as the client wrote it.
  HttpReply fetch = Get("/get_file_stream_direct?id=00" + id + "&config=opus96");
  EXPECT_EQ(fetch.status, 200u);
  EXPECT_EQ(fetch.body, stream_out_);
  EXPECT_EQ(fetch.Header("content-disposition"),
            "inline; filename*=UTF-8''00" + id + ".opus96.ogg");
  // The log gives the cached copy's path relative to the server's directory.
  EXPECT_NE(ServerLog().find("[api] Get direct cached file tmpfs/" + id + ".opus96.ogg\n"),
            std::string::npos);
  HttpReply part =
      Get("/get_file_stream_direct?id=" + id + "&config=opus96", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, stream_out_.substr(100, 100));

  // Never prepared: the file server's 404, not the JSON error.
  HttpReply missing = Get("/get_file_stream_direct?id=" + id + "&config=dup");
  // The preset exists but no copy was made, so the file server's plain-text 404 comes back.
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "404 page not found\n");
  // An unknown preset is answered with the JSON 404 instead.
  HttpReply unknown = Get("/get_file_stream_direct?id=" + id + "&config=nope");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "{\"error\":\"ffmpeg config not found\"}\n");
}

TEST_F(PlaybackTest, PrepareRequestErrors) {
  Start(Options());
  // No file has id 5, yet the error is about config_name, so the name is checked before the
  // lookup. Id 999 passes both checks and fails in the lookup.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"config_name":"opus96"})", "\\\"id\\\" can't be none or negative"},
      {R"({"id":5})", "\\\"config_name\\\" can't be empty"},
      {R"({"id":999,"config_name":"opus96"})", "sql: no rows in result set"},
      {"", "EOF"},
  };
  for (const auto& [in, text] : cases) {
    HttpReply r = Api("/prepare_file_stream_direct", in);
    EXPECT_EQ(r.status, 500u) << in;
    EXPECT_EQ(r.body, "{\"error\":\"" + text + "\"}\n") << in;
  }
  // An existing file with an unknown preset gets 404, and Runs 0 shows no case here reached
  // ffmpeg.
  HttpReply r = Api("/prepare_file_stream_direct",
                    R"({"id":)" + std::to_string(flac_id_) + R"(,"config_name":"nope"})");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "{\"error\":\"ffmpeg config not found\"}\n");
  EXPECT_EQ(Runs(), 0);
}

TEST_F(PlaybackTest, FailedPrepareLeavesNothingAndDoesNotBlockTheNext) {
  Start(Options());
  const std::string id = std::to_string(flac_id_);
  const std::string body = R"({"id":)" + id + R"(,"config_name":"opus96"})";
  // The script writes "partial" into its last argument, the temporary output file, and exits 3.
  Mode("fail");
  HttpReply failed = Api("/prepare_file_stream_direct", body);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "{\"error\":\"exit status 3\"}\n");
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{});  // the partial output is removed
  // Nothing was cached, so the direct fetch gets the file server's 404.
  EXPECT_EQ(Get("/get_file_stream_direct?id=" + id + "&config=opus96").status, 404u);

  // Clearing the mode lets the next run succeed.
  Mode("");
  HttpReply ok = Api("/prepare_file_stream_direct", body);
  EXPECT_EQ(ok.status, 200u) << ok.body;
  // The failed attempt is not taken as done, so a second conversion runs.
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{id + ".opus96.ogg"});
}

TEST_F(PlaybackTest, OverlappingPreparesConvertOnce) {
  Start(Options());
  // The first conversion stays inside the script until the go file appears.
  Mode("wait-go");
  const std::string body = R"({"id":)" + std::to_string(flac_id_) + R"(,"config_name":"opus96"})";
  HttpReply replies[2];
  std::thread first([&] { replies[0] = Api("/prepare_file_stream_direct", body); });
  // The pid file appears only once the script has started, as no run happened earlier in this
  // test.
  WaitFor([&] { return fs::exists(dir() + "/ffmpeg.pid"); });  // the first conversion runs
  std::thread second([&] { replies[1] = Api("/prepare_file_stream_direct", body); });
  // Both requests must have reached the server (two prepare log lines) before the first conversion
  // is released. Otherwise the second could arrive after the copy exists and prove nothing.
  WaitFor([&] {
    std::string log = ServerLog();
    size_t at = log.find("[api] Prepare stream direct file");
    return at != std::string::npos &&
           log.find("[api] Prepare stream direct file", at + 1) != std::string::npos;
  });
  // Releases the waiting script.
  WriteFile(dir() + "/go", "");
  first.join();
  second.join();
  EXPECT_EQ(replies[0].status, 200u) << replies[0].body;
  EXPECT_EQ(replies[1].body, replies[0].body);
  // The second request got the same reply without a second run.
  EXPECT_EQ(Runs(), 1);
}

TEST_F(PlaybackTest, CleanerRemovesTheCopyAfterItsLifeTime) {
  // A life time of 0, so the next cleaner pass may remove the copy.
  Start(Options(/*life_time=*/0));
  const std::string id = std::to_string(flac_id_);
  ASSERT_EQ(
      Api("/prepare_file_stream_direct", R"({"id":)" + id + R"(,"config_name":"opus96"})").status,
      200u);
  const std::string deleted = "[tmpfs] Deleted file tmpfs/" + id + ".opus96.ogg\n";
  // The wait ends on the cleaner's own log line, and the checks after it show the copy is gone
  // from disk and from the file server.
  WaitFor([&] { return ServerLog().find(deleted) != std::string::npos; });
  EXPECT_FALSE(fs::exists(dir() + "/tmpfs/" + id + ".opus96.ogg"));
  EXPECT_EQ(Get("/get_file_stream_direct?id=" + id + "&config=opus96").status, 404u);
}

// The real ffmpeg (CI installs it) converting a generated tone.
class RealFfmpegTest : public e2e::ServerTest {
 protected:
  // Walks PATH entry by entry. For the last entry, colon is npos and substr clamps the length to
  // the end of the string. An empty PATH tries only "/ffmpeg". Returns "" when no entry holds an
  // executable ffmpeg.
  static std::string FindFfmpeg() {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    for (size_t start = 0;;) {
      size_t colon = path.find(':', start);
      std::string candidate = path.substr(start, colon - start) + "/ffmpeg";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (colon == std::string::npos) return "";
      start = colon + 1;
    }
  }
};

TEST_F(RealFfmpegTest, ConvertsAGeneratedTone) {
  const std::string ffmpeg = FindFfmpeg();
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
  fs::create_directories(dir() + "/music");
  // Makes a two-second 440 Hz sine tone through ffmpeg's lavfi input, written relative to dir().
  // -nostdin keeps ffmpeg from reading standard input.
  testutil::RunResult made = testutil::Run(
      {ffmpeg, "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "music/tone.flac"},
      dir());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // One preset name contains a blank, and "bad" names a codec so that ffmpeg fails.
  StartServer({.presets_json =
                   R"([{"name":"opus96","args":"-c:a libopus -b:a 96k","format":"ogg"},)"
                   R"({"name":"mp3 128k","args":"-c:a libmp3lame -b:a 128k","format":"mp3"},)"
                   R"({"name":"bad","args":"-c:a no_such_codec","format":"ogg"}])",
               .extra_api_json = R"(, "ffmpeg_threads": 1)"});
  e2e::Client admin = LoggedIn("admin", "pw", 1);
  // The tone is the only file indexed, so it gets id 1.
  ASSERT_EQ(admin.Call("/walk", R"({"root":"music","pattern":[".flac"]})").status, 200u);

  HttpReply live = testutil::Fetch(port(), "GET", "/api/v1/get_file_stream?id=1&config=opus96");
  EXPECT_EQ(live.status, 200u) << live.body;
  EXPECT_TRUE(live.complete) << live.error;
  // An Ogg stream starts with the "OggS" page marker.
  EXPECT_EQ(live.body.substr(0, 4), "OggS");
  EXPECT_GT(live.body.size(), 1000u);

  HttpReply prepared =
      admin.Call("/prepare_file_stream_direct", R"({"id":1,"config_name":"mp3 128k"})");
  ASSERT_EQ(prepared.status, 200u) << prepared.body;
  // The cached name is the id, preset and format joined by dots, with the blank kept.
  const std::string cached = dir() + "/tmpfs/1.mp3 128k.mp3";
  ASSERT_TRUE(fs::exists(cached));
  const std::string copy = ReadFile(cached);
  EXPECT_EQ(boost::json::parse(prepared.body).at("file").at("filesize").as_int64(),
            static_cast<int64_t>(copy.size()));
  HttpReply part =
      testutil::Fetch(port(), "GET", "/api/v1/get_file_stream_direct?id=1&config=mp3%20128k", "",
                      {{"Range", "bytes=0-999"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, copy.substr(0, 1000));
  EXPECT_EQ(part.Header("content-type"), "audio/mpeg");
  EXPECT_EQ(part.Header("content-disposition"), "inline; filename*=UTF-8''1.mp3%20128k.mp3");

  // A codec ffmpeg does not have: it fails before writing anything.
  HttpReply bad = testutil::Fetch(port(), "GET", "/api/v1/get_file_stream?id=1&config=bad");
  EXPECT_EQ(bad.status, 500u);
  // Only the prefix is checked, since the exit code comes from the installed ffmpeg.
  EXPECT_EQ(bad.body.rfind("{\"error\":\"exit status ", 0), 0u) << bad.body;
}

}  // namespace
