// The exposition text as a scraper reads it: one HELP and TYPE per family, label values
// escaped, numbers that read back as the same value in any locale, histograms cumulative
// with +Inf, _sum and _count.
#include <gtest/gtest.h>

#include <clocale>

#include "metrics/PrometheusText.h"

namespace {

TEST(PrometheusText, FamiliesCarryHelpAndTypeOnceAndLabelledSamplesUnderThem) {
  TPrometheusText page;
  page.CounterFamily("x_lost_total", "Lost clients.\nBy cause \\ kind.");
  page.Sample(uint64_t{3}, {{"cause", "reset"}});
  page.Sample(uint64_t{0}, {{"cause", "odd \"one\"\\\n"}, {"code", "7"}});
  page.Gauge("x_clients", "Clients.", 2.5);
  EXPECT_EQ(page.Text(),
            "# HELP x_lost_total Lost clients.\\nBy cause \\\\ kind.\n"
            "# TYPE x_lost_total counter\n"
            "x_lost_total{cause=\"reset\"} 3\n"
            "x_lost_total{cause=\"odd \\\"one\\\"\\\\\\n\",code=\"7\"} 0\n"
            "# HELP x_clients Clients.\n"
            "# TYPE x_clients gauge\n"
            "x_clients 2.5\n");
}

TEST(PrometheusText, NumbersAreWrittenTheWayAScraperReadsThem) {
  // A decimal comma in the process's locale must not reach the page.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},           {12, "12"},          {1e12, "1000000000000"}, {0.0001, "0.0001"}, {0.00025, "0.00025"},
      {2.5, "2.5"},       {0.1 + 0.2, "0.30000000000000004"},           {-1.5, "-1.5"},
      {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}, {0.0 / 0.0, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(TPrometheusText::Number(c.value), c.text) << c.value;
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PrometheusText, AHistogramEndsWithInfSumAndCount) {
  TPrometheusText page;
  TPrometheusText::THistogram h;
  h.Bounds = {0.001, 0.5};
  h.Cumulative = {1, 3};
  h.Count = 4;
  h.Sum = 2.75;
  page.Histogram("x_reply_seconds", "Replies.", h);
  EXPECT_EQ(page.Text(),
            "# HELP x_reply_seconds Replies.\n"
            "# TYPE x_reply_seconds histogram\n"
            "x_reply_seconds_bucket{le=\"0.001\"} 1\n"
            "x_reply_seconds_bucket{le=\"0.5\"} 3\n"
            "x_reply_seconds_bucket{le=\"+Inf\"} 4\n"
            "x_reply_seconds_sum 2.75\n"
            "x_reply_seconds_count 4\n");
}

}  // namespace
