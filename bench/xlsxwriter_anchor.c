/* The libxlsxwriter side of bench/sheets_side_by_side.py: writes the same ten-column rows that the benchmark
 * sends to sheet_write, typed the way sheet_write types them (numbers, yyyy-mm-dd dates, texts).
 *
 *   bench_xlsxwriter_anchor ROWS default|constant OUT.xlsx
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xlsxwriter.h>

static const char* const kRegions[] = {"North", "South", "East", "West", "Central", "Coast", "Hills", "Islands"};
static const char* const kStatus[] = {"open", "closed", "pending"};
static const char* const kHeader[] = {"id",  "region", "product", "amount", "date",
                                      "note", "qty",   "price",   "status", "code"};

/* Counts days from 1970-01-01. Years are taken to start in March, so the leap day comes last and
   one formula covers the month lengths. For 2024-01-01, y becomes 2023, era 5, yoe 23, doy 306 and
   doe 8706: 730485 + 8706 - 719468 = 19723. */
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  /* Division truncates toward zero, so a negative year is lowered by 399 first; that keeps yoe
     within 0 to 399. */
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s ROWS default|constant OUT.xlsx\n", argv[0]);
    return 2;
  }
  long rows = strtol(argv[1], NULL, 10);
  /* Any word but "constant" selects the default mode. Constant-memory mode flushes a row once a
     later one starts, so the cells below must be written in ascending row order. */
  lxw_workbook_options options = {.constant_memory = strcmp(argv[2], "constant") == 0 ? LXW_TRUE : LXW_FALSE,
                                  .tmpdir = NULL};
  lxw_workbook* wb = workbook_new_opt(argv[3], &options);
  if (!wb) return 1;
  lxw_worksheet* ws = workbook_add_worksheet(wb, NULL);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  for (int c = 0; c < 10; ++c) worksheet_write_string(ws, 0, (lxw_col_t)c, kHeader[c], NULL);
  char buf[32];
  for (long i = 0; i < rows; ++i) {
    /* Unsigned wraparound makes x depend on i alone, so runs repeat exactly. For i = 1, x is
       2654435761, giving "Islands", "P31", "note 761" and "C35761". */
    uint32_t x = (uint32_t)i * 2654435761u;
    lxw_row_t r = (lxw_row_t)(i + 1);
    worksheet_write_number(ws, r, 0, (double)i, NULL);
    worksheet_write_string(ws, r, 1, kRegions[(x >> 16) % 8], NULL);
    snprintf(buf, sizeof buf, "P%u", (x >> 20) % 50);
    worksheet_write_string(ws, r, 2, buf, NULL);
    worksheet_write_number(ws, r, 3, (double)((x >> 8) % 1000) + (double)(x % 100) / 100.0, NULL);
    /* Days stop at 28 so that they exist in every month. Adding 25569, the spreadsheet serial of
       1970-01-01, turns 19723 into 45292 for 2024-01-01. */
    worksheet_write_number(ws, r, 4, (double)(days_from_civil(2024, 1 + (x >> 4) % 12, 1 + (x >> 12) % 28) + 25569),
                           date);
    snprintf(buf, sizeof buf, "note %u", x % 5000);
    worksheet_write_string(ws, r, 5, buf, NULL);
    worksheet_write_number(ws, r, 6, (double)((x >> 3) % 100), NULL);
    worksheet_write_number(ws, r, 7, (double)((x >> 10) % 200) + (double)((x >> 2) % 100) / 100.0, NULL);
    worksheet_write_string(ws, r, 8, kStatus[(x >> 5) % 3], NULL);
    snprintf(buf, sizeof buf, "C%05u", x % 100000);
    worksheet_write_string(ws, r, 9, buf, NULL);
  }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
