// The six numbers of a record's timestamp, as the record writes them: what
// the record scanner and the usual-record matcher find, and what the day
// offset is worked out from.
#pragma once

namespace contlapse {

// "YY-MM-DD hh:mm:ss": each field is one or two characters with an optional
// sign, so [-9, 99]. None is checked against the calendar.
struct RecordFields {
    int year2;  // the year less 2000
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

}  // namespace contlapse
