#include <gtest/gtest.h>

#include "core/sftp/sftp_channel.h"

namespace kelvo::sftp {
namespace {

TEST(SftpErrorOf, StatusCodesAndOtherFailures) {
    EXPECT_EQ(sftp_error_of(SftpTimedOut{}).kind(), ErrorKind::Timeout);
    EXPECT_EQ(sftp_error_of(SftpStatus{2, "x"}).kind(), ErrorKind::NoSuchFile);
    EXPECT_EQ(sftp_error_of(SftpStatus{3, "x"}).kind(), ErrorKind::PermissionDenied);
    EXPECT_EQ(sftp_error_of(SftpStatus{6, "x"}).kind(), ErrorKind::SessionClosed);
    EXPECT_EQ(sftp_error_of(SftpStatus{7, "x"}).kind(), ErrorKind::SessionClosed);
    EXPECT_EQ(sftp_error_of(SftpStatus{4, "Failure"}), Error::sftp("Failure"));
    EXPECT_EQ(sftp_error_of(SftpBroken{"the SFTP channel closed"}), Error::sftp("the SFTP channel closed"));
}

}  // namespace
}  // namespace kelvo::sftp
