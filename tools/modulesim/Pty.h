#pragma once
// A pseudo-terminal pair standing in for a cable with a module on its far end: the master side
// is ours, the slave path is what the program under test opens (directly or through a COMn
// link in the port-link folder). Both sides are raw, so 06h and 0Dh pass unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace modulesim {

class Pty {
public:
    // keepSlaveOpen holds one slave descriptor open, so the master never reads EIO while the
    // program under test has the port closed.
    explicit Pty(bool keepSlaveOpen = true);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }

    // Creates (replacing) the symlink dir/name -> slave path, creating dir when needed.
    bool linkAs(const std::string& dir, const std::string& name);
    void unlink();
    // Points the link made by linkAs() at a path that never names a device (the slave path
    // with " (ended)" after it), replacing it in one step, so the name keeps standing for no
    // port rather than for the built-in map's device (COM3 is /dev/ttyS2 there) or for a pty
    // of the same number that another program opens later. A link that no longer points at
    // our slave belongs to someone else by now and stays as it is. The Pty forgets the link.
    bool leaveLinkDangling();

    // Writes all bytes to the master side.
    bool write(const std::vector<uint8_t>& bytes);
    bool write(const std::string& bytes);
    // Reads what arrives within timeoutMs (stops early once `atLeast` bytes are in).
    std::vector<uint8_t> read(int timeoutMs, size_t atLeast = SIZE_MAX);

    // Closes the master: the slave side sees a hang-up.
    void hangUp();
    // Closes the held slave descriptor (if any).
    void releaseSlave();

private:
    int m_master = -1;
    int m_heldSlave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

}  // namespace modulesim
