// Flags over environment fallbacks, and the text rules the service checks input with.
#include <gtest/gtest.h>

#include <fstream>

#include "config.h"
#include "service_fixture.h"
#include "textfmt.h"

namespace velmora {
namespace {

// Checks functions that need no running service: the parser that turns arguments and an
// environment map into a Config or an error, the lookup of installed folders, and the text helpers
// for UTF-8, ids and addresses. Both inputs of the parser are passed in, so the real environment
// of the test process plays no part in the cases. The first test fills one Config again and again,
// so each group of checks belongs to the parse_config call just above it. Most other tests are
// tables of inputs with the exact result or message expected.
TEST(Config, FlagsWinOverEnvironmentWhichWinsOverDefaults) {
  Config c;
  std::string err;
  ASSERT_TRUE(parse_config({}, {{"HOME", "/home/t"}}, &c, &err)) << err;
  EXPECT_EQ(c.listen_host, "127.0.0.1");
  EXPECT_EQ(c.listen_port, 8787);
  EXPECT_EQ(c.data_dir, "/home/t/.local/share/velmora-service");
  EXPECT_EQ(c.web_root, "dist");
  EXPECT_TRUE(c.public_url.empty());
  EXPECT_TRUE(c.smtp_url.empty());
  EXPECT_EQ(c.code_gap_ms, 60'000);
  EXPECT_EQ(c.reset_gap_ms, 60'000);
  // A Budget is a count and a window in milliseconds, so 15 * 60'000 is fifteen minutes.
  EXPECT_EQ(c.client_mails, (Budget{30, 15 * 60'000}));
  EXPECT_EQ(c.client_wrong_codes, (Budget{30, 15 * 60'000}));
  EXPECT_EQ(c.account_wrong_codes, (Budget{20, 24 * 3'600'000}));
  EXPECT_EQ(c.client_passwords, (Budget{20, 15 * 60'000}));
  EXPECT_TRUE(c.trusted_proxies.empty()) << "no X-Forwarded-For is believed unless told";

  Env env = {{"XDG_DATA_HOME", "/xdg"},
             {"VELMORA_LISTEN", "0.0.0.0:9000"},
             {"VELMORA_WEB_ROOT", "/srv/web"},
             {"VELMORA_ADMIN_EMAIL", "A@x.cn, b@y.cn"},
             {"VELMORA_PUBLIC_URL", "https://school.cn/"},
             {"VELMORA_DEEPSEEK_URL", "http://127.0.0.1:1/"},
             {"VELMORA_GLM_URL", "http://127.0.0.1:2"},
             {"VELMORA_CODE_GAP_MS", "250"},
             {"VELMORA_RESET_GAP_MS", "300"},
             {"VELMORA_CLIENT_MAILS", "5/90s"},
             {"VELMORA_ACCOUNT_WRONG_CODES", "7/2d"},
             {"VELMORA_TRUST_PROXY", "10.0.0.1, ::ffff:10.0.0.2"}};
  ASSERT_TRUE(parse_config({}, env, &c, &err)) << err;
  // XDG_DATA_HOME is used as the base itself, while HOME above first gets .local/share added.
  EXPECT_EQ(c.data_dir, "/xdg/velmora-service");
  EXPECT_EQ(c.listen_host, "0.0.0.0");
  EXPECT_EQ(c.listen_port, 9000);
  EXPECT_EQ(c.web_root, "/srv/web");
  EXPECT_EQ(c.admin_emails, (std::vector<std::string>{"a@x.cn", "b@y.cn"}));
  // One trailing slash is cut from the URL. The same happens to the DeepSeek address, and the GLM
  // one, which has none, stays as it was.
  EXPECT_EQ(c.public_url, "https://school.cn");
  EXPECT_EQ(c.deepseek_url, "http://127.0.0.1:1");
  EXPECT_EQ(c.glm_url, "http://127.0.0.1:2");
  EXPECT_EQ(c.code_gap_ms, 250);
  EXPECT_EQ(c.reset_gap_ms, 300);
  // The unit letter scales the window: 90s is 90 * 1000 = 90,000 ms, and 2d below is 2 *
  // 86,400,000 ms.
  EXPECT_EQ(c.client_mails, (Budget{5, 90'000}));
  EXPECT_EQ(c.account_wrong_codes, (Budget{7, 2 * 86'400'000}));
  EXPECT_EQ(c.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

  // Passes the same environment again, so each value below shows which source won. Flags come in
  // both spellings, "--flag value" and "--flag=value", and a repeated flag adds to its list.
  ASSERT_TRUE(parse_config({"--listen",
                            "127.0.0.1:0",
                            "--data=/d",
                            "--admin-email",
                            "c@z.cn",
                            "--admin-email",
                            "D@z.cn",
                            "--smtp-url",
                            "smtp://mail:25",
                            "--prompts",
                            "/p",
                            "--code-gap-ms",
                            "5",
                            "--reset-gap-ms=7",
                            "--client-mails",
                            "2/500ms",
                            "--client-wrong-codes=3/1m",
                            "--client-passwords",
                            "4/1h",
                            "--trust-proxy",
                            "::1",
                            "--trust-proxy=127.0.0.1"},
                           env, &c, &err))
      << err;
  // Port 0 is accepted; binding to it lets the system pick a free port.
  EXPECT_EQ(c.listen_port, 0);
  EXPECT_EQ(c.data_dir, "/d");
  // The two flags build the list alone: the addresses from VELMORA_ADMIN_EMAIL are gone, not
  // merged in.
  EXPECT_EQ(c.admin_emails, (std::vector<std::string>{"c@z.cn", "d@z.cn"}));
  EXPECT_EQ(c.smtp_url, "smtp://mail:25");
  EXPECT_EQ(c.prompts_dir, "/p");
  EXPECT_EQ(c.code_gap_ms, 5);
  EXPECT_EQ(c.reset_gap_ms, 7);
  EXPECT_EQ(c.client_mails, (Budget{2, 500}));
  EXPECT_EQ(c.client_wrong_codes, (Budget{3, 60'000}));
  EXPECT_EQ(c.account_wrong_codes, (Budget{7, 2 * 86'400'000})) << "from the environment";
  EXPECT_EQ(c.client_passwords, (Budget{4, 3'600'000}));
  EXPECT_EQ(c.trusted_proxies, (std::vector<std::string>{"::1", "127.0.0.1"}))
      << "flags replace the environment's list";
  // The stored address is lowercase, so the lookup has to ignore the case of its argument.
  EXPECT_TRUE(c.is_admin_email("C@Z.cn"));

  EXPECT_TRUE(c.database_url.empty()) << "SQLite in the data folder unless told otherwise";
  ASSERT_TRUE(
      parse_config({"--db-pool", "4"}, {{"VELMORA_DATABASE", "postgresql://db/v"}, {"VELMORA_DB_POOL", "9"}}, &c, &err))
      << err;
  EXPECT_EQ(c.database_url, "postgresql://db/v");
  // The flag's 4 beats the 9 from VELMORA_DB_POOL, while the URL, given only in the environment,
  // is still taken.
  EXPECT_EQ(c.db_pool, 4);
  EXPECT_EQ(c.db_timeout_ms, 5000) << "a statement or a wait for a connection is cut at five seconds";
  ASSERT_TRUE(parse_config({}, {{"VELMORA_DB_TIMEOUT_MS", "250"}}, &c, &err)) << err;
  EXPECT_EQ(c.db_timeout_ms, 250);
  ASSERT_TRUE(parse_config({"--database=postgres://other/v"}, {{"VELMORA_DATABASE", "postgresql://db/v"}}, &c, &err));
  EXPECT_EQ(c.database_url, "postgres://other/v");

  ASSERT_TRUE(parse_config({}, {}, &c, &err)) << err;
  EXPECT_EQ(c.convert_workers, 8);
  EXPECT_EQ(c.convert_per_teacher, 2);
  EXPECT_EQ(c.convert_memory_mb, 1536);
  // Mixes the sources per setting: memory comes from the flag (512, not 64) and workers from the
  // environment. The timeout flag counts seconds but is stored in milliseconds, so 9 becomes 9000.
  ASSERT_TRUE(parse_config({"--convert-memory", "512", "--convert-per-teacher=1", "--convert-timeout", "9"},
                           {{"VELMORA_CONVERT_WORKERS", "3"}, {"VELMORA_CONVERT_MEMORY", "64"}}, &c, &err))
      << err;
  EXPECT_EQ(c.convert_workers, 3);
  EXPECT_EQ(c.convert_per_teacher, 1);
  EXPECT_EQ(c.convert_memory_mb, 512);
  EXPECT_EQ(c.convert_timeout_ms, 9000);

  // The brackets keep the colons of an IPv6 address apart from the one before the port, and the
  // host is stored without them.
  ASSERT_TRUE(parse_config({"--listen", "[::1]:8080"}, {}, &c, &err)) << err;
  EXPECT_EQ(c.listen_host, "::1");
  EXPECT_EQ(c.listen_port, 8080);
}

TEST(Config, BadFlagsAreRefusedInOneLine) {
  // Every budget flag shares one message whatever is wrong with the value: no window, a zero count
  // or window, a missing or unknown unit, or a window over the limit.
  auto kBadBudget = [](const std::string& flag) {
    return flag + " must be COUNT/WINDOW, such as 30/15m (a count from 1 to 1000000, a window from 1ms to 7d)";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several cases sit right at a limit: 3600001 is one past the longest gap, 65 one past the most
  // OCR workers, and 8d one day past the longest window. The whole message is compared, so
  // rewording one in the parser means changing it here.
  for (const Case& c : std::vector<Case>{
           {{"--listen", "8787"}, "--listen must be HOST:PORT, got \"8787\""},
           {{"--listen", "h:99999"}, "--listen must be HOST:PORT, got \"h:99999\""},
           {{"--data"}, "--data needs a value"},
           {{"--verbose"}, "unknown argument: --verbose"},
           {{"--public-url", "school.cn"}, "--public-url must start with http:// or https://"},
           {{"--code-gap-ms", "0"}, "--code-gap-ms must be a number of milliseconds from 1 to 3600000"},
           {{"--reset-gap-ms", "1m"}, "--reset-gap-ms must be a number of milliseconds from 1 to 3600000"},
           {{"--code-gap-ms", "3600001"}, "--code-gap-ms must be a number of milliseconds from 1 to 3600000"},
           {{"--database", "/srv/velmora.db"}, "--database must be a postgresql:// URL"},
           {{"--db-pool", "0"}, "--db-pool must be a number from 1 to 1000"},
           {{"--db-pool", "many"}, "--db-pool must be a number from 1 to 1000"},
           {{"--db-timeout-ms", "5"}, "--db-timeout-ms must be a number from 10 to 600000"},
           {{"--client-mails", "30"}, kBadBudget("--client-mails")},
           {{"--client-mails", "0/15m"}, kBadBudget("--client-mails")},
           {{"--client-wrong-codes", "30/15"}, kBadBudget("--client-wrong-codes")},
           {{"--account-wrong-codes", "30/8d"}, kBadBudget("--account-wrong-codes")},
           {{"--client-passwords", "30/0s"}, kBadBudget("--client-passwords")},
           {{"--client-passwords", "30/5w"}, kBadBudget("--client-passwords")},
           {{"--client-passwords", "-1/5m"}, kBadBudget("--client-passwords")},
           {{"--trust-proxy", "proxy.school.cn"}, "--trust-proxy must list IP addresses, got \"proxy.school.cn\""},
           {{"--convert-memory", "8"}, "--convert-memory must be a number from 16 to 1048576"},
           {{"--convert-workers", "0"}, "--convert-workers must be a number from 1 to 256"},
           {{"--ocr-workers", "65"}, "--ocr-workers must be a number from 1 to 64"}}) {
    Config out;
    std::string err;
    EXPECT_FALSE(parse_config(c.args, {}, &out, &err));
    EXPECT_EQ(err, c.err);
  }
  Config out;
  std::string err;
  struct EnvCase {
    const char* var;
    const char* value;
    std::string err;
  };
  // The message has to name the variable that was set. Some settings put it in the flag's place,
  // as VELMORA_DB_POOL does; others put it in front of the flag's own message, as
  // VELMORA_CODE_GAP_MS does.
  for (const EnvCase& c : std::vector<EnvCase>{
           {"VELMORA_CODE_GAP_MS", "-5",
            "VELMORA_CODE_GAP_MS: --code-gap-ms must be a number of milliseconds from 1 to 3600000"},
           {"VELMORA_CLIENT_PASSWORDS", "many", "VELMORA_CLIENT_PASSWORDS: " + kBadBudget("--client-passwords")},
           {"VELMORA_LISTEN", "8787", "VELMORA_LISTEN must be HOST:PORT, got \"8787\""},
           {"VELMORA_DB_POOL", "0", "VELMORA_DB_POOL must be a number from 1 to 1000"},
           {"VELMORA_OCR_WORKERS", "99", "VELMORA_OCR_WORKERS: --ocr-workers must be a number from 1 to 64"},
           {"VELMORA_TRUST_PROXY", "proxy", "VELMORA_TRUST_PROXY: --trust-proxy must list IP addresses, got \"proxy\""},
       }) {
    EXPECT_FALSE(parse_config({}, {{c.var, c.value}}, &out, &err)) << c.var;
    EXPECT_EQ(err, c.err);
  }
  EXPECT_FALSE(parse_config({"--threads", "0"}, {}, &out, &err));
  EXPECT_EQ(err, "--threads must be a positive number");
}

TEST(Config, InstalledFoldersBesideTheProgramAreTheDefaults) {
  // PREFIX/bin/velmora-service finds PREFIX/share/velmora-service/{web,prompts}, as the packages
  // lay them out; a build folder has neither and keeps its own.
  std::filesystem::path prefix = svc_test::fresh_dir("shipped");
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "share/velmora-service/web");
  std::filesystem::create_directories(prefix / "share/velmora-service/prompts");
  // Written into prompts but not into web: folder_problem looks for this file, and the web folder
  // serves below as one that exists but lacks it.
  std::ofstream(prefix / "share/velmora-service/prompts/question_analysis.md") << "x";
  struct Case {
    std::filesystem::path program_dir;
    std::string name, expected;
  };
  // The trailing slash matters because the parent of "bin/" is "bin" itself, so taking the parent
  // once would stop a level short. The last two cases have no share folder beside the program's
  // folder and get the fallback passed in.
  for (const Case& c :
       std::vector<Case>{{prefix / "bin", "web", (prefix / "share/velmora-service/web").string()},
                         {prefix / "bin", "prompts", (prefix / "share/velmora-service/prompts").string()},
                         {prefix / "bin/", "prompts", (prefix / "share/velmora-service/prompts").string()},
                         {prefix / "build/service", "web", "the build's"},
                         {prefix, "prompts", "the build's"}})
    EXPECT_EQ(shipped_folder(c.program_dir, c.name, "the build's"), c.expected) << c.program_dir << " " << c.name;

  Config good;
  good.prompts_dir = (prefix / "share/velmora-service/prompts").string();
  EXPECT_EQ(folder_problem(good), "");
  // A default Config points at the prompts of the build, so this check needs that folder to be
  // present where the test runs.
  Config built;
  EXPECT_EQ(folder_problem(built), "") << "the build's own prompts: " << built.prompts_dir;
  Config bad;
  bad.prompts_dir = (prefix / "share/velmora-service/web").string();
  EXPECT_EQ(folder_problem(bad),
            "提示词目录 " + bad.prompts_dir +
                " 里没有 question_analysis.md：请用 --prompts（或 VELMORA_PROMPTS）指向安装的 prompts 目录");
  // Reached even after a failed check, since EXPECT, unlike ASSERT, lets the test go on.
  std::filesystem::remove_all(prefix);
}

TEST(TextRules, LengthsAndPatterns) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("讲评"), 2u);
  EXPECT_EQ(utf16_length("😀"), 2u);  // one code point, two UTF-16 units
  EXPECT_TRUE(valid_email("a@b.c"));
  for (const char* bad : {"a@b", "a@.b", "a@b.", " a@b.c", "a@b@c.d", "ab.c"}) EXPECT_FALSE(valid_email(bad)) << bad;
  // In order: an overlong slash, the surrogate U+D800, U+110000, which is one past the last code
  // point, and the first two of the three bytes of 讲.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE8\xAE"}) EXPECT_FALSE(valid_utf8(bad));
  // Works on bytes, so 讲 becomes three escapes, and the slash is escaped as well.
  EXPECT_EQ(percent_encode("a b/讲"), "a%20b%2F%E8%AE%B2");
  EXPECT_EQ(parse_id("42"), 42);
  // Only plain decimal digits above zero pass. The last value has sixteen digits and is refused
  // although it would fit in 64 bits.
  for (const char* bad : {"", "0", "-1", "1e3", "0x10", "1234567890123456"}) EXPECT_FALSE(parse_id(bad)) << bad;
}

// The one decoder every module reads text with: a byte that starts no well-formed character
// (overlong, a surrogate, past U+10FFFF, cut short) is one U+FFFD and reading goes on after it.
TEST(TextRules, DecodingMarksEachBadByteAndEncodingRestoresGoodText) {
  struct Case {
    const char* what;
    std::string text;
    std::u32string code_points;
  };
  // Two literals are split after their hex escape because a following b or a would be read as
  // another hex digit. Marks are counted per bad byte: the surrogate's three bytes give three, and
  // the two bytes left of a cut 讲 give two.
  for (const Case& c : std::vector<Case>{
           {"ASCII and Chinese", "a讲评", U"a讲评"},
           {"outside the basic plane", "😀x", U"😀x"},
           {"overlong slash",
            "a\xC0\xAF"
            "b",
            U"a\uFFFD\uFFFDb"},
           {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
           {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
           {"cut short", "讲\xE8\xAE", U"讲\uFFFD\uFFFD"},
           {"a stray continuation byte",
            "\x80"
            "a",
            U"\uFFFDa"},
       }) {
    EXPECT_EQ(decode_utf8(c.text), c.code_points) << c.what;
    // Only well-formed text can make the round trip. A replaced byte is lost, as U+FFFD encodes to
    // its own three bytes.
    if (valid_utf8(c.text)) {
      EXPECT_EQ(encode_utf8(c.code_points), c.text) << c.what;
    }
  }
}

// The trimming, lowering and cutting every module shares: AI answers, split papers, addresses.
TEST(TextRules, TrimLowerAndCut) {
  EXPECT_EQ(trim_ascii(" \t\r\n\f\vA b\n "), "A b");
  EXPECT_EQ(trim_ascii("\u3000讲评\u3000"), "\u3000讲评\u3000");  // only ASCII white space
  EXPECT_EQ(trim_ascii(" \n "), "");
  // Only A to Z change; the bytes of Ä and 讲 pass through, so no multi-byte character is damaged.
  EXPECT_EQ(ascii_lower("Tom ÄB 讲"), "tom Äb 讲");
  EXPECT_EQ(normalize_email("Li.Ming@School.TEST"), "li.ming@school.test");
  struct Case {
    std::string text;
    std::size_t chars;
    std::string prefix, clipped;
  };
  // Lengths count code points, so "a😀b" cut to 2 keeps the emoji whole. clip adds the ellipsis
  // only when something was cut: "abc" at 3 stays as it is, and "讲" at 0 becomes the ellipsis
  // alone.
  for (const Case& c : std::vector<Case>{
           {"abc", 5, "abc", "abc"},
           {"abc", 3, "abc", "abc"},
           {"abcd", 3, "abc", "abc…"},
           {"讲评老师", 2, "讲评", "讲评…"},
           {"a😀b", 2, "a😀", "a😀…"},
           {"讲", 0, "", "…"},
       }) {
    EXPECT_EQ(utf8_prefix(c.text, c.chars), c.prefix) << c.text << " " << c.chars;
    EXPECT_EQ(clip(c.text, c.chars), c.clipped) << c.text << " " << c.chars;
  }
}

}  // namespace
}  // namespace velmora
