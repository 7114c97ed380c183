// Reviews and feedback end to end.

#include <ctime>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

using e2e::Client;

// boost::json::parse throws on a body that is not JSON, which fails the test.
boost::json::value Json(const testutil::HttpReply& r) { return boost::json::parse(r.body); }

class CommunityTest : public e2e::ServerTest {
 protected:
  // Only the feedback list is limited to level 1; every other route here is open.
  void SetUp() override { StartServer({.permission_json = R"({"/get_feedbacks": 1})"}); }
};

TEST_F(CommunityTest, ReviewTimesOwnershipAndListForms) {
  Client admin = LoggedIn("root", "pw", 1);  // id 2
  Client alice = LoggedIn("alice", "pw", 2);  // id 3
  Client bob = LoggedIn("bob", "pw", 2);      // id 4
  // Wall-clock seconds before the insert, a lower bound for the created_at the server stamps.
  const int64_t before = ::time(nullptr);
  // The user_id, created_at and updated_at sent here are ignored, as the read-back below shows.
  EXPECT_EQ(alice.Call("/insert_review",
                       R"({"file_id":7,"content":"first","user_id":4,"created_at":5,"updated_at":9})")
                .body,
            "{\"status\":\"OK\"}\n");
  EXPECT_EQ(Api("/insert_review", R"({"file_id":7,"content":"x"})").body,
            "{\"error\":\"not logged in\"}\n");

  boost::json::value one = Json(alice.Call("/get_review", R"({"id":1})"));
  const auto& review = one.at("review").as_object();
  EXPECT_EQ(review.at("user_id").as_int64(), 3);
  EXPECT_EQ(review.at("file_id").as_int64(), 7);
  // A single review comes back with the file and user objects null; only the plain ids are filled.
  EXPECT_TRUE(review.at("file").is_null());
  EXPECT_TRUE(review.at("user").is_null());
  // updated_at stays 0 until the first update.
  EXPECT_EQ(review.at("updated_at").as_int64(), 0);
  const int64_t created = review.at("created_at").as_int64();
  EXPECT_GE(created, before);
  EXPECT_LE(created, ::time(nullptr));

  // Not the author, not an administrator.
  EXPECT_EQ(bob.Call("/update_review", R"({"id":1,"content":"mine now"})").body,
            "{\"error\":\"you are not allowed to modify this review\"}\n");
  EXPECT_EQ(bob.Call("/delete_review", R"({"id":1})").body,
            "{\"error\":\"you are not allowed to modify this review\"}\n");
  EXPECT_EQ(Api("/update_review", R"({"id":1,"content":"x"})").body,
            "{\"error\":\"not logged in\"}\n");
  // An unknown id with no cookie gets the no-rows error, so the review is looked up before the
  // session is checked.
  EXPECT_EQ(Api("/update_review", R"({"id":99,"content":"x"})").body,
            "{\"error\":\"sql: no rows in result set\"}\n");
  // The administrator may; the author stays alice.
  EXPECT_EQ(admin.Call("/update_review", R"({"id":1,"content":"edited","user_id":2})").status,
            200u);
  boost::json::value edited = Json(alice.Call("/get_review", R"({"id":1})"));
  EXPECT_EQ(edited.at("review").at("content").as_string(), "edited");
  // The body's user_id 2 is ignored: the author and creation time stay as stored, while updated_at
  // is stamped anew.
  EXPECT_EQ(edited.at("review").at("user_id").as_int64(), 3);
  EXPECT_EQ(edited.at("review").at("created_at").as_int64(), created);
  EXPECT_GE(edited.at("review").at("updated_at").as_int64(), created);

  // Lists: file and user objects filled, the plain ids 0. File 7 does not exist, so the
  // inner join lists nothing for it.
  EXPECT_EQ(alice.Call("/get_reviews_on_file", R"({"id":7})").body, "{\"reviews\":[]}\n");
  // The by-user list is a bare JSON array rather than an object with a key, and it is empty
  // because of the same missing file 7.
  EXPECT_EQ(alice.Call("/get_reviews_by_user", R"({"id":3})").body, "[]\n");

  EXPECT_EQ(alice.Call("/delete_review", R"({"id":1})").status, 200u);
  // Deleting the same review again reports no rows.
  EXPECT_EQ(alice.Call("/delete_review", R"({"id":1})").body,
            "{\"error\":\"sql: no rows in result set\"}\n");
}

TEST_F(CommunityTest, FeedbackStoresHeaderTextWithoutCredentials) {
  Client admin = LoggedIn("root", "pw", 1);
  EXPECT_EQ(admin.Call("/get_feedbacks").body, "{\"feedbacks\":[]}\n");
  // Empty content is refused before the session is checked. A single blank, sent below, is
  // accepted.
  EXPECT_EQ(Api("/feedback", R"({"content":""})").body,
            "{\"error\":\"\\\"feedback\\\" can't be empty\"}\n");
  EXPECT_EQ(Api("/feedback", R"({"content":"hi"})").body, "{\"error\":\"not logged in\"}\n");

  // Fetch is called directly because Client::Call sends no header but the cookie.
  testutil::HttpReply sent = testutil::Fetch(
      port(), "POST", "/api/v1/feedback", R"({"content":" "})",
      {{"Cookie", admin.cookie},
       {"user-agent", "test/1"},
       {"X-Multi", "one"},
       {"Authorization", "Basic c2VjcmV0"},
       {"x-multi", "two"},
       {"Accept", "*/*"},
       {"Content-Type", "application/json"}});
  EXPECT_EQ(sent.status, 200u) << sent.body;

  boost::json::value list = Json(admin.Call("/get_feedbacks"));
  const auto& feedbacks = list.at("feedbacks").as_array();
  ASSERT_EQ(feedbacks.size(), 1u);
  const auto& f = feedbacks[0].as_object();
  EXPECT_EQ(f.at("content").as_string(), " ");
  // The plain user_id is 0 while the user object is filled from the session, id 2.
  EXPECT_EQ(f.at("user_id").as_int64(), 0);
  EXPECT_EQ(f.at("user").at("id").as_int64(), 2);
  EXPECT_EQ(f.at("user").at("active").as_bool(), true);
  const std::string header(f.at("header").as_string());
  // The Cookie, Authorization and Host lines are left out of the stored text.
  EXPECT_EQ(header.find("Cookie"), std::string::npos) << header;
  EXPECT_EQ(header.find("Authorization"), std::string::npos) << header;
  EXPECT_EQ(header.find("Host"), std::string::npos) << header;
  // Each stored line ends in CRLF and names come back in canonical case: the sent "user-agent" and
  // "x-multi" appear as "User-Agent" and "X-Multi".
  const size_t accept = header.find("Accept: */*\r\n");
  const size_t type = header.find("Content-Type: application/json\r\n");
  const size_t agent = header.find("User-Agent: test/1\r\n");
  // Both X-Multi values are kept as separate lines, in the order they were sent.
  const size_t multi = header.find("X-Multi: one\r\nX-Multi: two\r\n");
  ASSERT_NE(accept, std::string::npos) << header;
  ASSERT_NE(type, std::string::npos) << header;
  ASSERT_NE(agent, std::string::npos) << header;
  ASSERT_NE(multi, std::string::npos) << header;
  // The lines are sorted by name (Accept, Content-Type, User-Agent, X-Multi) whatever the send
  // order.
  EXPECT_LT(accept, type);
  EXPECT_LT(type, agent);
  EXPECT_LT(agent, multi);

  EXPECT_EQ(admin.Call("/delete_feedback", R"({"id":1})").status, 200u);
  // Deleting an id that is already gone still answers 200.
  EXPECT_EQ(admin.Call("/delete_feedback", R"({"id":1})").status, 200u);
  EXPECT_EQ(admin.Call("/get_feedbacks").body, "{\"feedbacks\":[]}\n");
}

}  // namespace
