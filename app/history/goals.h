// The LDL goal of each patient, shared by every workstation: a small table
// of the program's own beside the register, "objectifs.dbf" (dBase IV):
//
//   NOM C100, PRENOM C150, NAISSANCE C10   the patient, as the register
//                                           writes them
//   OBJECTIF N6.2                           the goal in g/l
//
// One record per patient; a patient is found as the history finds one
// (name and first name without case or accents, the same birth date). The
// table is made on the first goal chosen, under a temporary name renamed
// into place, so that two workstations making it at once keep one; every
// change is a shared open's edit or append under the table's
// search-then-append lock, as another workstation would make it. No Qt:
// the history window and dbftool history share it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/history/examinations.h"

namespace lipidia {

inline constexpr const char* kGoalsTable = "objectifs.dbf";

class TLdlGoals {
public:
    // folder: the register's folder ("" or "." for the current one).
    explicit TLdlGoals(std::string folder);
    ~TLdlGoals();
    TLdlGoals(const TLdlGoals&) = delete;
    TLdlGoals& operator=(const TLdlGoals&) = delete;

    // The patient's goal; nullopt when none was chosen (or the table is not
    // made yet). Raises the engine's errors (a table that cannot be read).
    std::optional<double> Get(const TPatient& patient);
    // Keeps the goal (nullopt: none) for the patient, making the table when
    // needed. Raises the engine's errors (EDbfError kinds: a record another
    // workstation is changing, a write refused).
    void Set(const TPatient& patient, std::optional<double> goal);

private:
    bool Open(bool create);
    // The patient's record made current; false when there is none.
    bool Find(const TPatient& patient);
    std::string folder_;
    std::unique_ptr<dbf::TDbf> table_;
};

}  // namespace lipidia
