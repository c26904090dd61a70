/*
 * Checks how failures of a request become the program's errors, and how SftpAnswers cuts a byte
 * stream into packets and hands each to its waiter. The streams are built by hand from packet and
 * answer, then fed on the test's own thread, so the waiters can be read directly after feed
 * returns, with no lock or wait.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {
namespace {

TEST(SftpErrorOf, StatusCodesAndOtherFailures) {
    EXPECT_EQ(sftp_error_of(SftpTimedOut{}).kind(), ErrorKind::Timeout);
    EXPECT_EQ(sftp_error_of(SftpStatus{2, "x"}).kind(), ErrorKind::NoSuchFile);
    EXPECT_EQ(sftp_error_of(SftpStatus{3, "x"}).kind(), ErrorKind::PermissionDenied);
    EXPECT_EQ(sftp_error_of(SftpStatus{6, "x"}).kind(), ErrorKind::SessionClosed);
    EXPECT_EQ(sftp_error_of(SftpStatus{7, "x"}).kind(), ErrorKind::SessionClosed);
    // Code 4 keeps the server's message, so the whole error is compared; for the codes above only
    // the kind is.
    EXPECT_EQ(sftp_error_of(SftpStatus{4, "Failure"}), Error::sftp("Failure"));
    EXPECT_EQ(sftp_error_of(SftpBroken{"the SFTP channel closed"}), Error::sftp("the SFTP channel closed"));
}

std::string packet(std::uint8_t type, std::string_view rest) {
    std::string out;
    // The length counts the type byte and the rest but not its own four bytes: a rest of "ab"
    // gives length 3 and seven bytes in all.
    put_u32(out, static_cast<std::uint32_t>(1 + rest.size()));
    out.push_back(static_cast<char>(type));
    out += rest;
    return out;
}

std::string answer(std::uint8_t type, std::uint32_t id, std::string_view body) {
    std::string rest;
    put_u32(rest, id);
    rest += body;
    return packet(type, rest);
}

// The channel's data comes cut anywhere: each answer must reach its waiter
// whole, however the packets were split, and the ones nobody waits for (or
// too short to name a request) must not disturb the rest.
TEST(SftpAnswers, EachAnswerReachesItsWaiterHoweverTheDataIsCut) {
    std::string version_body;
    put_u32(version_body, 3);
    put_string(version_body, "limits@openssh.com");
    put_string(version_body, "1");
    std::string handle;
    put_string(handle, "handle-1");
    std::string data;
    put_string(data, std::string(3000, 'd'));
    std::string status;
    put_u32(status, 1);
    put_string(status, "End of file");
    put_string(status, "");
    // Two packets have no taker: the status holding "ab", too short for a four-byte id, and the
    // answer to id 9, which is not registered below. Id 11 has an empty body, so it is complete as
    // soon as its id is read.
    const std::string stream = packet(fxp::version, version_body) + answer(fxp::handle, 7, handle) +
                               answer(fxp::data, 8, data) + packet(fxp::status, "ab") +
                               answer(fxp::status, 9, status) + answer(fxp::status, 10, status) +
                               answer(fxp::data, 11, "");

    // Sizes 1 to 64 are all tried, to cut inside the short length, type and id fields; then steps
    // of 97 (161, 258 and on) cover cuts across the long data body.
    for (std::size_t piece = 1; piece <= stream.size(); piece += piece < 64 ? 1 : 97) {
        SCOPED_TRACE(piece);
        SftpAnswers answers;
        answers.version_waiter = std::make_shared<SftpWaiter>();
        for (std::uint32_t id : {7u, 8u, 10u, 11u}) answers.waiting[id] = std::make_shared<SftpWaiter>();
        for (std::size_t at = 0; at < stream.size(); at += piece)
            answers.feed(std::string_view(stream).substr(at, piece));

        auto body_of = [](const std::shared_ptr<SftpWaiter>& waiter, std::uint8_t type) -> std::string {
            // The outer check is whether anything arrived, the inner whether it was a packet or a
            // failure. Both come back as text, so a mismatch shows in the test's output.
            if (!waiter->answer || !*waiter->answer) return "(no answer)";
            if ((*waiter->answer)->type != type)
                return "(type " + std::to_string((*waiter->answer)->type) + ")";
            return (*waiter->answer)->body;
        };
        EXPECT_EQ(body_of(answers.version_waiter, fxp::version), version_body);
        // Looking waiters up here relies on feed leaving answered entries in the map; had one been
        // erased, the lookup would insert a null waiter.
        EXPECT_EQ(body_of(answers.waiting[7], fxp::handle), handle);
        EXPECT_EQ(body_of(answers.waiting[8], fxp::data), data);
        EXPECT_EQ(body_of(answers.waiting[10], fxp::status), status);
        EXPECT_EQ(body_of(answers.waiting[11], fxp::data), "");
        EXPECT_FALSE(answers.broken);
    }
}

TEST(SftpAnswers, AMalformedLengthFailsEveryWaiter) {
    // A length of zero leaves no room for the type byte; the other announces 2147483647 bytes.
    // Neither can be judged until all four bytes are in, hence the feed in two halves.
    for (const std::string& bad : {std::string(4, '\0'), std::string("\x7f\xff\xff\xff", 4)}) {
        SftpAnswers answers;
        auto waiter = std::make_shared<SftpWaiter>();
        answers.waiting[1] = waiter;
        answers.feed(bad.substr(0, 2));
        EXPECT_FALSE(waiter->answer);
        answers.feed(bad.substr(2));
        ASSERT_TRUE(waiter->answer);
        ASSERT_FALSE(*waiter->answer);
        EXPECT_EQ(sftp_error_of(waiter->answer->error()),
                  Error::sftp("the server sent a malformed SFTP packet"));
        // Nothing after it is read as packets any more.
        answers.feed(answer(fxp::status, 1, "x"));
        // A well-formed answer for the same id must not replace the failure already delivered.
        EXPECT_FALSE(*waiter->answer);
    }
}

}  // namespace
}  // namespace kelvo::sftp
