// Tags and tags on files: insert, read, list, update and delete tags; put, list and take off
// tags on files.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/database.h"
#include "db/temp_db.h"

namespace db {
namespace {

// Each test starts from the fresh database that DbTest builds. The two users registered here are
// the only creators a tag can point at, so a tag made by any other id has no creator row.
class LibraryTagTest : public testing::DbTest {
 protected:
  void SetUp() override {
    testing::DbTest::SetUp();
    ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());  // id 2
    ASSERT_TRUE(db_->Register("bob", "pw", 2).ok());    // id 3
  }
  // Inserts a tag described as "<name> music" and returns its id. On failure it records a
  // non-fatal failure and returns 0, so callers can compare against 0 instead of the test
  // stopping.
  int64_t NewTag(const std::string& name, int64_t creator = 2) {
    Tag tag;
    tag.name = name;
    tag.description = name + " music";
    tag.created_by_user_id = creator;
    core::Result<int64_t> id = db_->InsertTag(tag);
    EXPECT_TRUE(id.ok()) << id.outcome().text();
    return id.ok() ? *id : 0;
  }
  // Reduces tags to their names, so order checks compare plain string lists.
  std::vector<std::string> Names(const std::vector<Tag>& tags) {
    std::vector<std::string> names;
    for (const Tag& t : tags) names.push_back(t.name);
    return names;
  }
};

// The database assigns the id, and the first row gets 1. On read, GetTag fills created_by_user
// with the user's record and leaves created_by_user_id unset.
TEST_F(LibraryTagTest, InsertedTagReadsBackWithItsCreator) {
  Tag in;
  in.id = 99;  // not used
  in.name = "jazz";
  in.description = "late night";
  in.created_by_user_id = 2;
  core::Result<int64_t> id = db_->InsertTag(in);
  ASSERT_TRUE(id.ok()) << id.outcome().text();
  EXPECT_EQ(*id, 1);
  core::Result<Tag> tag = db_->GetTag(*id);
  ASSERT_TRUE(tag.ok()) << tag.outcome().text();
  // The creator comes as a record (active not read) and created_by_user_id stays 0.
  EXPECT_EQ(core::ToJson(*tag),
            "{\"id\":1,\"name\":\"jazz\",\"description\":\"late night\","
            "\"created_by_user_id\":0,\"created_by_user\":{\"id\":2,\"username\":\"alice\","
            "\"role\":2,\"active\":false,\"avatar_id\":0}}\n");
}

// Uniqueness is exact to the byte, so "rock" and "Rock" both insert. A second "rock" fails with
// the SQLite constraint text, and a count of 2 shows the failed insert left no row.
TEST_F(LibraryTagTest, NamesAreUniqueByteForByte) {
  NewTag("rock");
  EXPECT_NE(NewTag("Rock"), 0);  // another letter case is another tag
  Tag again;
  again.name = "rock";
  core::Result<int64_t> id = db_->InsertTag(again);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.outcome().text(), "UNIQUE constraint failed: tags.name");
  EXPECT_EQ(testing::RawDb(path_).Int("SELECT count(*) FROM tags"), 2);
}

// GetTags returns an ok, empty vector when there are no tags. It orders by name in byte order, so
// "B" (0x42) comes before "a" (0x61) and "b" (0x62).
TEST_F(LibraryTagTest, ListIsByNameInByteOrderAndEmptyIsNotAbsent) {
  core::Result<std::vector<Tag>> none = db_->GetTags();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  NewTag("b");
  NewTag("B", 3);
  NewTag("a");
  core::Result<std::vector<Tag>> tags = db_->GetTags();
  ASSERT_TRUE(tags.ok()) << tags.outcome().text();
  EXPECT_EQ(Names(*tags), (std::vector<std::string>{"B", "a", "b"}));
  // "B" is listed first and was made by user 3, so its creator record is bob's.
  ASSERT_TRUE((*tags)[0].created_by_user.has_value());
  EXPECT_EQ((*tags)[0].created_by_user->username, "bob");
}

// A tag whose creator id matches no user is still inserted. GetTag and GetTags both leave it out,
// though, and a missing creator gives the same no-rows text as an id that was never used.
TEST_F(LibraryTagTest, TagWithoutCreatorRowIsStoredButNeitherFoundNorListed) {
  int64_t id = NewTag("orphan", 77);
  ASSERT_NE(id, 0);
  core::Result<Tag> tag = db_->GetTag(id);
  ASSERT_FALSE(tag.ok());
  EXPECT_EQ(tag.outcome().text(), "sql: no rows in result set");
  EXPECT_TRUE(db_->GetTags()->empty());
  EXPECT_EQ(db_->GetTag(12345).outcome().text(), "sql: no rows in result set");
}

// Writing the values a row already has still counts as a change, not "No rows affected". The
// creator id in the update is ignored: the row keeps 2, not 3.
TEST_F(LibraryTagTest, UpdateChangesNameAndDescriptionOnly) {
  int64_t id = NewTag("pop");
  Tag change;
  change.id = id;
  change.name = "pop";
  change.description = "pop music";  // the values it has: still a changed row
  change.created_by_user_id = 3;
  ASSERT_TRUE(db_->UpdateTag(change).ok());
  change.name = "synth pop";
  ASSERT_TRUE(db_->UpdateTag(change).ok());
  testing::RawDb raw(path_);
  EXPECT_EQ(raw.Text("SELECT name || '/' || description FROM tags"), "synth pop/pop music");
  EXPECT_EQ(raw.Int("SELECT created_by_user_id FROM tags"), 2);

  // id + 1 has no row yet, because "other" is only inserted afterwards.
  change.id = id + 1;
  core::Outcome missing = db_->UpdateTag(change);
  EXPECT_EQ(missing.text(), "No rows affected");
  NewTag("other");
  change.id = id;
  change.name = "other";
  EXPECT_EQ(db_->UpdateTag(change).text(), "UNIQUE constraint failed: tags.name");
}

// Deleting a tag also removes its file links. Of the four links made, only the two to "kept"
// remain, and deleting a tag id with no row still succeeds.
TEST_F(LibraryTagTest, DeleteRemovesTheTagFromEveryFileAndIdsAreNotReused) {
  int64_t gone = NewTag("gone");
  int64_t kept = NewTag("kept");
  for (int64_t file : {10, 11}) {
    ASSERT_TRUE(db_->PutTagOnFile(gone, file, 2).ok());
    ASSERT_TRUE(db_->PutTagOnFile(kept, file, 2).ok());
  }
  ASSERT_TRUE(db_->DeleteTag(gone).ok());
  for (int64_t file : {10, 11}) {
    EXPECT_EQ(Names(*db_->GetTagsOnFile(file)), (std::vector<std::string>{"kept"}));
  }
  // The links of "gone" went with it, so taking it off file 10 reports not found.
  EXPECT_EQ(db_->DeleteTagOnFile(gone, 10).text(), "tag not found");
  EXPECT_EQ(testing::RawDb(path_).Int("SELECT count(*) FROM file_has_tag"), 2);
  EXPECT_TRUE(db_->DeleteTag(4242).ok());  // no such tag: nothing to do, no error
  // Ids are not reused: "gone" was 1 and "kept" 2, so "new" gets 3, not the freed 1.
  EXPECT_EQ(NewTag("new"), kept + 1);
}

// A repeated PutTagOnFile for the same tag and file succeeds but adds no row. It does not
// overwrite the stored user either, which stays 2 instead of 5.
TEST_F(LibraryTagTest, PuttingATagTwiceKeepsOneRowWithTheFirstUser) {
  int64_t tag = NewTag("chill");
  ASSERT_TRUE(db_->PutTagOnFile(tag, 17, 2).ok());
  ASSERT_TRUE(db_->PutTagOnFile(tag, 17, 5).ok());
  testing::RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM file_has_tag"), 1);
  EXPECT_EQ(raw.Int("SELECT user_id FROM file_has_tag WHERE file_id = 17"), 2);
}

// GetTagsOnFile sorts by name, so "alpha" (id 2) comes before "zed" (id 1). Each tag carries
// created_by_user_id but has a null creator record. A file with no links gives an ok, empty list.
TEST_F(LibraryTagTest, TagsOnFileAreByNameWithCreatorIdAndNoCreatorRecord) {
  int64_t zed = NewTag("zed", 3);
  int64_t alpha = NewTag("alpha");
  ASSERT_TRUE(db_->PutTagOnFile(zed, 8, 2).ok());
  ASSERT_TRUE(db_->PutTagOnFile(alpha, 8, 2).ok());
  ASSERT_TRUE(db_->PutTagOnFile(999, 8, 2).ok());  // a link to no tag is stored, never listed
  core::Result<std::vector<Tag>> tags = db_->GetTagsOnFile(8);
  ASSERT_TRUE(tags.ok()) << tags.outcome().text();
  // Three links exist, but only two of them point at tag rows, so the link to 999 is dropped.
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ(core::ToJson((*tags)[0]),
            "{\"id\":2,\"name\":\"alpha\",\"description\":\"alpha music\","
            "\"created_by_user_id\":2,\"created_by_user\":null}\n");
  EXPECT_EQ((*tags)[1].name, "zed");
  EXPECT_EQ((*tags)[1].created_by_user_id, 3);
  core::Result<std::vector<Tag>> none = db_->GetTagsOnFile(9);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The first removal succeeds. After that, the link is gone, and a tag and file that never existed
// both give kNotFound with "tag not found".
TEST_F(LibraryTagTest, TakingOffATagTheFileDoesNotCarryIsTagNotFound) {
  int64_t tag = NewTag("live");
  ASSERT_TRUE(db_->PutTagOnFile(tag, 3, 2).ok());
  EXPECT_TRUE(db_->DeleteTagOnFile(tag, 3).ok());
  core::Outcome again = db_->DeleteTagOnFile(tag, 3);
  EXPECT_EQ(again.code(), core::Code::kNotFound);
  EXPECT_EQ(again.text(), "tag not found");
  EXPECT_EQ(db_->DeleteTagOnFile(555, 666).text(), "tag not found");
}

}  // namespace
}  // namespace db
