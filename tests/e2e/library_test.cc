// The music library end to end: scan a folder tree, search and page through it, tag files and
// draw random files by tag, rename and reset display names, delete a file, rescan and reset.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

using e2e::Client;

class LibraryTest : public e2e::ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    admin_ = std::make_unique<Client>(LoggedIn("admin", "pw", 1));  // user id 2
    // Four files under music: the scan patterns match only the three audio files, and their byte
    // lengths 5, 3 and 1 come back as filesize.
    dir_.WriteFile("music/Album/01 Intro.flac", "12345");
    dir_.WriteFile("music/Album/02 Song.mp3", "123");
    dir_.WriteFile("music/Other/b.mp3", "1");
    dir_.WriteFile("music/notes.txt", "not music");
    // root_ is absolute, inside the test's temporary directory.
    root_ = dir() + "/music";
  }
  testutil::HttpReply Admin(const std::string& path, const std::string& body = "") {
    return admin_->Call(path, body);
  }
  // extra is pasted before the closing brace, so it must start with a comma, e.g. ,"tag_ids":[1].
  std::string Scan(const std::string& extra = "") {
    return Admin("/walk", R"({"root":")" + root_ + R"(","pattern":[".mp3",".flac"])" + extra + "}")
        .body;
  }
  // Searches the whole server log so far, so a line written by an earlier request also matches.
  bool Logged(const std::string& line) { return ServerLog().find(line) != std::string::npos; }

  std::unique_ptr<Client> admin_;
  std::string root_;
};

TEST_F(LibraryTest, WalkChecksItsInputThenScansAndLogs) {
  // Each body here is refused with 500 even for the administrator. An empty body gives the
  // decoder's EOF, while a missing root or an empty or null pattern gets its own message.
  const struct {
    std::string body, want;
  } refused[] = {
      {"", "{\"error\":\"EOF\"}\n"},
      {R"({"pattern":[]})", "{\"error\":\"key \\\"root\\\" can't be empty\"}\n"},
      {R"({"root":"/x"})", "{\"error\":\"\\\"[]pattern\\\" can't be empty\"}\n"},
      {R"({"root":"/x","pattern":null})", "{\"error\":\"\\\"[]pattern\\\" can't be empty\"}\n"},
  };
  for (const auto& c : refused) {
    testutil::HttpReply r = Admin("/walk", c.body);
    EXPECT_EQ(r.status, 500u) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  // Checked before the session: no login needed to be told the root is missing.
  EXPECT_EQ(Api("/walk", R"({"root":"/x","pattern":[".mp3"]})").body,
            "{\"error\":\"not logged in\"}\n");
  // A root that does not exist fails with the system's lstat error text.
  EXPECT_EQ(Admin("/walk", R"({"root":")" + root_ + R"(/none","pattern":[".mp3"]})").body,
            "{\"error\":\"lstat " + root_ + "/none: No such file or directory\"}\n");

  EXPECT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  // The api log line lists the patterns and tag ids; the db line shows the patterns as a set.
  EXPECT_TRUE(Logged("[api] Walk " + root_ + " [.mp3 .flac] []")) << ServerLog();
  EXPECT_TRUE(Logged("[db] Walk " + root_ + " map[.flac:true .mp3:true]")) << ServerLog();
  // Folder 1 is Album, holding two files in id order. A limit of -1 is accepted here, while
  // /search_files refuses it.
  EXPECT_EQ(Api("/get_files_in_folder", R"({"folder_id":1,"limit":-1})").body,
            "{\"files\":[{\"id\":1,\"folder_id\":1,\"foldername\":\"Album\","
            "\"filename\":\"01 Intro.flac\",\"filesize\":5},{\"id\":2,\"folder_id\":1,"
            "\"foldername\":\"Album\",\"filename\":\"02 Song.mp3\",\"filesize\":3}]}\n");
  // A second scan with a tag id that names no tag changes nothing.
  EXPECT_EQ(Scan(R"(,"tag_ids":[5])"), "{\"error\":\"sql: no rows in result set\"}\n");
  EXPECT_TRUE(Logged("[api] Walk " + root_ + " [.mp3 .flac] [5]")) << ServerLog();
  EXPECT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  // No file takes id 4, so rescanning the same tree adds no rows for files already indexed.
  EXPECT_EQ(Api("/get_random_files").body.find("\"id\":4"), std::string::npos);
}

TEST_F(LibraryTest, SearchChecksTextAndLimit) {
  ASSERT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  // Limits from 1 to 10 are accepted; 0, -1 and 11 all get this text.
  const std::string kLimit = "{\"error\":\"\\\"limit\\\" can't be zero or more than 10\"}\n";
  // "%" matches every file and "SONG" finds "02 Song.mp3", so the match ignores case. A missing
  // limit is refused like 0. folder_id 0 lists nothing while a missing folder_id is refused. "ID"
  // is read as id, so that case gets no rows rather than the missing-id error.
  const struct {
    std::string path, body, want;
  } cases[] = {
      {"/search_files", R"({"filename":"%","limit":10})",
       "{\"files\":[{\"id\":1,\"folder_id\":1,\"foldername\":\"Album\",\"filename\":\"01 "
       "Intro.flac\",\"filesize\":5},{\"id\":2,\"folder_id\":1,\"foldername\":\"Album\","
       "\"filename\":\"02 Song.mp3\",\"filesize\":3},{\"id\":3,\"folder_id\":2,"
       "\"foldername\":\"Other\",\"filename\":\"b.mp3\",\"filesize\":1}]}\n"},
      {"/search_files", R"({"filename":"SONG","limit":1})",
       "{\"files\":[{\"id\":2,\"folder_id\":1,\"foldername\":\"Album\",\"filename\":\"02 "
       "Song.mp3\",\"filesize\":3}]}\n"},
      {"/search_files", R"({"filename":"zzz","limit":5})", "{\"files\":[]}\n"},
      {"/search_files", R"({"filename":"a","limit":0})", kLimit},
      {"/search_files", R"({"filename":"a","limit":-1})", kLimit},
      {"/search_files", R"({"filename":"a","limit":11})", kLimit},
      {"/search_files", R"({"limit":11})", "{\"error\":\"\\\"filename\\\" can't be empty\"}\n"},
      {"/search_folders", R"({"foldername":"oth","limit":10})",
       "{\"folders\":[{\"id\":2,\"foldername\":\"Other\"}]}\n"},
      {"/search_folders", R"({"foldername":"x"})", kLimit},
      {"/search_folders", R"({"limit":3})", "{\"error\":\"\\\"foldername\\\" can't be empty\"}\n"},
      {"/get_files_in_folder", R"({"limit":10})",
       "{\"error\":\"\\\"folder_id\\\" can't be none or negative\"}\n"},
      {"/get_files_in_folder", R"({"folder_id":0,"limit":10})", "{\"files\":[]}\n"},
      {"/get_file_info", R"({"id":-5})", "{\"error\":\"\\\"id\\\" can't be none or negative\"}\n"},
      {"/get_file_info", "{}", "{\"error\":\"\\\"id\\\" can't be none or negative\"}\n"},
      {"/get_file_info", R"({"ID":9})", "{\"error\":\"sql: no rows in result set\"}\n"},
      {"/get_file_info", R"({"id":3})",
       "{\"id\":3,\"folder_id\":2,\"foldername\":\"Other\",\"filename\":\"b.mp3\","
       "\"filesize\":1}\n"},
  };
  for (const auto& c : cases) {
    testutil::HttpReply r = Api(c.path, c.body);
    EXPECT_EQ(r.body, c.want) << c.path << " " << c.body;
    // The status follows from the expected body: bodies starting with {"error" must come with 500,
    // all others with 200.
    EXPECT_EQ(r.status, c.want.rfind("{\"error\"", 0) == 0 ? 500u : 200u) << c.path << c.body;
  }
  // Only the limit 11 case writes this warning line.
  EXPECT_TRUE(Logged("[api] [Warning] Limit error 11")) << ServerLog();
  // The search log line starts with the pattern and the limit.
  EXPECT_TRUE(Logged("[api] Search files % 10 0")) << ServerLog();
}

TEST_F(LibraryTest, TagsOnFilesAndRandomDrawsByTag) {
  ASSERT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  // A scan creates no tags.
  EXPECT_EQ(Api("/get_tags").body, "{\"tags\":[]}\n");
  EXPECT_EQ(Api("/insert_tag", R"({"name":"x"})").body, "{\"error\":\"not logged in\"}\n");
  // The creator is the caller, whatever the body claims.
  EXPECT_EQ(
      Admin("/insert_tag", R"({"name":"chill","description":"slow","created_by_user_id":77})").body,
      "{\"tag\":{\"id\":1,\"name\":\"chill\",\"description\":\"slow\","
      "\"created_by_user_id\":0,\"created_by_user\":{\"id\":2,\"username\":\"admin\","
      "\"role\":1,\"active\":false,\"avatar_id\":0}}}\n");
  EXPECT_EQ(Api("/put_tag_on_file", R"({"tag_id":1,"file_id":2})").body,
            "{\"error\":\"not logged in\"}\n");
  // A tag_id of 0 counts as an empty field.
  EXPECT_EQ(Admin("/put_tag_on_file", R"({"tag_id":0,"file_id":2})").body,
            "{\"error\":\"Empty field detected, please fill in all fields\"}\n");
  EXPECT_EQ(Admin("/put_tag_on_file", R"({"tag_id":1,"file_id":2})").body, "{\"status\":\"OK\"}\n");
  // The log line prints the request and the session user's id.
  EXPECT_TRUE(Logged("[api] Put tag on file request: &{1 2} userID: 2")) << ServerLog();
  // The per-file list has the plain created_by_user_id 2 and a null user object, the reverse of
  // the insert reply.
  EXPECT_EQ(Api("/get_tags_on_file", R"({"id":2})").body,
            "{\"tags\":[{\"id\":1,\"name\":\"chill\",\"description\":\"slow\","
            "\"created_by_user_id\":2,\"created_by_user\":null}]}\n");
  // Only file 2 carries the tag, so every draw must return exactly that one file.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Api("/get_random_files_with_tag", R"({"id":1})").body,
              "{\"files\":[{\"id\":2,\"folder_id\":1,\"foldername\":\"Album\",\"filename\":\"02 "
              "Song.mp3\",\"filesize\":3}]}\n");
  }
  // A tag id with no tag draws nothing, without an error.
  EXPECT_EQ(Api("/get_random_files_with_tag", R"({"id":7})").body, "{\"files\":[]}\n");
  // A rescan with the tag puts it on every file.
  ASSERT_EQ(Scan(R"(,"tag_ids":[1])"), "{\"status\":\"Database udpated\"}\n");
  // File 3 was never tagged by hand; the rescan with tag 1 put the tag there.
  EXPECT_NE(Api("/get_tags_on_file", R"({"id":3})").body.find("\"name\":\"chill\""),
            std::string::npos);
  // These tag routes are called without a cookie and still succeed.
  EXPECT_EQ(Api("/delete_tag_on_file", R"({"tag_id":1,"file_id":2})").body,
            "{\"status\":\"OK\"}\n");
  // Removing the same link again reports "tag not found".
  EXPECT_EQ(Api("/delete_tag_on_file", R"({"tag_id":1,"file_id":2})").body,
            "{\"error\":\"tag not found\"}\n");
  // Updating an unknown tag id reports that no rows were affected.
  EXPECT_EQ(Api("/update_tag", R"({"id":9,"name":"n"})").body,
            "{\"error\":\"No rows affected\"}\n");
  // Deleting the tag deletes its links too, so file 3 loses it.
  EXPECT_EQ(Api("/delete_tag", R"({"id":1})").body, "{\"status\":\"OK\"}\n");
  EXPECT_TRUE(Logged("[api] Successfully deleted tag and its references 1")) << ServerLog();
  EXPECT_EQ(Api("/get_tags_on_file", R"({"id":3})").body, "{\"tags\":[]}\n");
}

TEST_F(LibraryTest, RenameResetDeleteRescanAndReset) {
  ASSERT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  const std::string kOk = "{\"status\":\"OK\"}\n";
  // An empty display name is stored as given.
  EXPECT_EQ(Api("/update_filename", R"({"id":1,"filename":""})").body, kOk);
  EXPECT_NE(Api("/get_file_info", R"({"id":1})").body.find("\"filename\":\"\""), std::string::npos);
  // The reset brings back the name found on disk.
  EXPECT_EQ(Api("/reset_filename", R"({"id":1})").body, kOk);
  EXPECT_NE(Api("/get_file_info", R"({"id":1})").body.find("\"filename\":\"01 Intro.flac\""),
            std::string::npos);
  EXPECT_EQ(Api("/update_foldername", R"({"id":1,"foldername":"Best of"})").body, kOk);
  // The folder search matches "best" against "Best of", ignoring case.
  EXPECT_EQ(Api("/search_folders", R"({"foldername":"best","limit":10})").body,
            "{\"folders\":[{\"id\":1,\"foldername\":\"Best of\"}]}\n");
  EXPECT_EQ(Api("/reset_foldername", R"({"id":1})").body, kOk);
  // After the reset the folder is "Album" again, so "best" finds nothing.
  EXPECT_EQ(Api("/search_folders", R"({"foldername":"best","limit":10})").body,
            "{\"folders\":[]}\n");
  EXPECT_TRUE(Logged("[api] Update foldername folderID 1 Best of")) << ServerLog();
  EXPECT_TRUE(Logged("[api] Reset foldername folderID 1")) << ServerLog();

  // The two folder-name handlers refuse an undecodable body in plain text with 400.
  for (const char* path : {"/update_foldername", "/reset_foldername"}) {
    testutil::HttpReply bad = Api(path, "not json");
    EXPECT_EQ(bad.status, 400u) << path;
    EXPECT_EQ(bad.Header("content-type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(bad.Header("x-content-type-options"), "nosniff") << path;
    EXPECT_NE(bad.body.rfind("{", 0), 0u) << bad.body;
    EXPECT_EQ(bad.body.back(), '\n');
  }
  // /update_filename answers the same input with a JSON error and 500 instead.
  testutil::HttpReply json_bad = Api("/update_filename", "not json");
  EXPECT_EQ(json_bad.status, 500u);
  EXPECT_EQ(json_bad.body.rfind("{\"error\":", 0), 0u) << json_bad.body;
  // An unknown folder id gives the no-rows error as JSON.
  testutil::HttpReply missing = Api("/reset_foldername", R"({"id":99})");
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(missing.body, "{\"error\":\"sql: no rows in result set\"}\n");

  // Deleting a file takes its tags along; the next scan brings it back as a new row.
  ASSERT_NE(Admin("/insert_tag", R"({"name":"t"})").body.find("\"id\":1"), std::string::npos);
  ASSERT_EQ(Admin("/put_tag_on_file", R"({"tag_id":1,"file_id":2})").body, kOk);
  EXPECT_EQ(Api("/delete_file", R"({"id":2})").body, kOk);
  EXPECT_TRUE(Logged("[api] delete file 2")) << ServerLog();
  EXPECT_EQ(Api("/get_file_info", R"({"id":2})").body,
            "{\"error\":\"sql: no rows in result set\"}\n");
  // Deleting an id that is already gone still answers OK.
  EXPECT_EQ(Api("/delete_file", R"({"id":2})").body, kOk);
  // The rescan finds 02 Song.mp3 again and gives it id 4, since ids 1 to 3 were already used.
  ASSERT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  EXPECT_NE(Api("/get_file_info", R"({"id":4})").body.find("\"filename\":\"02 Song.mp3\""),
            std::string::npos);
  // The new row has none of the old row's tags.
  EXPECT_EQ(Api("/get_tags_on_file", R"({"id":4})").body, "{\"tags\":[]}\n");

  // The reset empties the index and the tag links; ids start from 1 again.
  ASSERT_EQ(Admin("/put_tag_on_file", R"({"tag_id":1,"file_id":1})").body, kOk);
  EXPECT_EQ(Api("/reset").body, "{\"status\":\"Database reseted\"}\n");
  EXPECT_TRUE(Logged("[api] Reset database")) << ServerLog();
  EXPECT_TRUE(Logged("[db] Reset files")) << ServerLog();
  // With the index empty, a random draw returns no files.
  EXPECT_EQ(Api("/get_random_files").body, "{\"files\":[]}\n");
  ASSERT_EQ(Scan(), "{\"status\":\"Database udpated\"}\n");
  // After the reset, id 1 is 01 Intro.flac again, and the link made before the reset is gone.
  EXPECT_EQ(Api("/get_tags_on_file", R"({"id":1})").body, "{\"tags\":[]}\n");
  EXPECT_NE(Api("/get_file_info", R"({"id":1})").body.find("\"filename\":\"01 Intro.flac\""),
            std::string::npos);
}

}  // namespace
