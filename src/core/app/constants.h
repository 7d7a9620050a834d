#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>

inline const QStringList DEFAULT_BAUD_RATES{"9600", "19200", "38400", "57600", "115200"};
inline constexpr QPair<int, int> DEFAULT_MODBUS_ID_RANGE{1, 247};

inline const QStringList TABLE_HEADERS{"№",    "Устройство",        "Адрес",           "Серийный номер",     "Порт",
                                       "Скорость", "Версия загрузчика", "Версия прошивки", "Сигнатура прошивки"};
// The devices table's columns, in the order of TABLE_HEADERS.
enum TableColumn : int {
    COLUMN_NUMBER,
    COLUMN_MODEL,
    COLUMN_MODBUS_ID,
    COLUMN_SERIAL,
    COLUMN_PORT,
    COLUMN_BAUD_RATE,
    COLUMN_BOOTLOADER,
    COLUMN_FIRMWARE,
    COLUMN_SIGNATURE,
};

// Time limits and delays of the program.
inline constexpr std::chrono::milliseconds DETAILS_REFRESH_DELAY_MS{1000};
inline constexpr std::chrono::milliseconds DETAILS_QUERY_SPACING_MS{2000};
inline constexpr std::chrono::milliseconds DETAILS_QUERY_TIMEOUT_MS{10000};
inline constexpr std::chrono::milliseconds COPY_HIGHLIGHT_MS{500};
inline constexpr std::chrono::milliseconds FLASH_START_DELAY_MS{500};
inline constexpr std::chrono::milliseconds FLASH_COMPLETION_DELAY_MS{1000};
inline constexpr std::chrono::milliseconds DOWNLOAD_START_DELAY_MS{100};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT_MS{60000};
// While a scan streams rows in, the table is repainted at most this often, not at every chunk.
inline constexpr std::chrono::milliseconds SCAN_REPAINT_INTERVAL_MS{200};

// The delays and limits as one value: the program runs with these defaults, tests pass shorter ones.
struct Timings {
    std::chrono::milliseconds details_refresh_delay = DETAILS_REFRESH_DELAY_MS;
    std::chrono::milliseconds details_query_spacing = DETAILS_QUERY_SPACING_MS;
    std::chrono::milliseconds details_query_timeout = DETAILS_QUERY_TIMEOUT_MS;
    std::chrono::milliseconds copy_highlight = COPY_HIGHLIGHT_MS;
    std::chrono::milliseconds flash_start_delay = FLASH_START_DELAY_MS;
    std::chrono::milliseconds flash_completion_delay = FLASH_COMPLETION_DELAY_MS;
    std::chrono::milliseconds download_start_delay = DOWNLOAD_START_DELAY_MS;
    std::chrono::milliseconds download_timeout = DOWNLOAD_TIMEOUT_MS;
};

// Base address of the firmware-release server, fixed when the program is built.
extern const QString FIRMWARE_SERVER_URL;

// Joins path parts onto the program's base folder.
QString get_resource_path(const QStringList &parts);
// Icon id -> icon file path, computed once from the base folder.
const QMap<QString, QString> &ICON_PATHS();
