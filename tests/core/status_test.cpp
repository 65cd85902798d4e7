#include "base/status.h"

#include <gtest/gtest.h>

#include <thread>

struct MessageCase {
  std::int32_t code;
  const char* text;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.code; }

class StatusMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(StatusMessageTest, GivesTheRussianText) {
  EXPECT_EQ(StatusMessage(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusMessageTest,
    testing::Values(MessageCase{0, "Нет ошибок"}, MessageCase{1, "Не удалось открыть порт"},
                    MessageCase{2, "Не найден датчик температуры"},
                    MessageCase{3, "Ошибка обмена данными с датчиком"},
                    MessageCase{4, "Ошибка изменения скорости порта"}, MessageCase{5, ""},
                    MessageCase{-2, ""}, MessageCase{1000, ""}, MessageCase{INT32_MIN, ""},
                    MessageCase{INT32_MAX, ""}));

TEST(LastStatus, MinusOneAsksForThisThreadsStatus) {
  std::thread([] {
    EXPECT_EQ(StatusMessage(-1), "Нет ошибок");
    LastStatus = StatusNoSensor;
    EXPECT_EQ(StatusMessage(-1), "Не найден датчик температуры");
  }).join();
}

TEST(LastStatus, EachThreadHasItsOwn) {
  LastStatus = StatusOk;
  std::thread([] {
    LastStatus = StatusNoSensor;
    std::thread([] { EXPECT_EQ(GetLastStatus(), StatusOk); }).join();
    EXPECT_EQ(GetLastStatus(), StatusNoSensor);
  }).join();
  EXPECT_EQ(GetLastStatus(), StatusOk);
}
