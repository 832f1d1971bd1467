#pragma once
#include "hexfile/FlashImage.h"
#include "hexfile/HexScan.h"
#include "hexfile/HexSource.h"
#include "links/ByteLink.h"
#include "links/LinkWait.h"
#include "protocol/AnswerCopies.h"
#include "protocol/FlashSteps.h"
#include "protocol/Frame.h"
#include "protocol/LoaderSink.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum SendState : int
{
    SEND_READY = 0,
    SEND_WAITING = 1,
};

constexpr int32_t RX_READ_REQUEST = 245; // bytes asked of the link per receive pass

using TickSource = uint32_t (*)();
uint32_t SteadyTickMs(); // milliseconds since an arbitrary start; wraps at 2^32

// Frame direction for the trace hook.
enum class TraceDirection
{
    Sent,
    Received,
    Discarded, // received before a command's first send, so no answer to it: dropped unread
};
using TraceHook = std::function<void(TraceDirection, const uint8_t* bytes, size_t length)>;

// Prepares commands, sends and resends them from a worker thread over the one link it is given,
// decodes the answers and posts what happened to a sink.
class CLoaderEngine
{
public:
    CLoaderEngine() = default;
    ~CLoaderEngine();
    CLoaderEngine(const CLoaderEngine&) = delete;
    CLoaderEngine& operator=(const CLoaderEngine&) = delete;

    // Window thread. False when there is nothing to send (code outside 1..5, no hex file,
    // no further record); m_command then holds the code and the frame is empty.
    bool PrepareCommand(uint8_t code, uint16_t attempts, uint16_t timeoutMs);
    // PrepareCommand with a step's command, attempts and time-out (FlashSteps.h).
    bool PrepareStep(const StepTiming& step)
    {
        return PrepareCommand(step.command, step.attempts, step.timeoutMs);
    }
    // Records the sink (always) and starts the worker if none runs.
    void StartWorker(ILoaderSink* window);
    // Asks the worker to leave its loop and joins it; bounded by one pass (at most the link's
    // read wait, or a write in progress). Returns at once without a worker.
    void StopWorker();
    bool IsWorkerRunning() const { return m_pWorker.joinable(); }
    // CMD_PROGRAM: lines read, total lines. Codes 1, 2, 4, 5: attempts used, attempts given.
    // Other commands: outputs untouched.
    void QueryProgress(uint32_t& done, uint32_t& total);
    // The command prepared last waits to go out while copies of the last answer may still come.
    bool FirstSendHeld();
    // How many commands were prepared so far (PrepareCommand, PrepareVerifyOf): an answer
    // carries the count of its time, so a reader tells a late copy from the answer to its own
    // request.
    uint32_t Request();
    // Data bytes (the byte counts of data records) in the program chunks the device has
    // acknowledged since the program step started.
    uint64_t ProgrammedDataBytes();
    // A verify range with the image's CRC of it; not valid when the file put nothing in the
    // window.
    struct ImageRange
    {
        uint32_t start = 0;
        uint32_t length = 0;
        uint16_t crc = 0;
        bool valid = false;
    };
    // A file laid out once for many engines: its image, shared read only, and its verify range.
    // From now on CMD_VERIFY, ComputeImageCrc and the CRCs of parts of the range use them
    // instead of an image of the engine's own (nullptr: the engine's own again).
    void UseSharedImage(std::shared_ptr<const CFlashImage> image, const ImageRange& range);
    // Rebuilds the flash image and returns its CRC; *valid (if given) is false when the
    // image could not be built from a file with data (verification must then fail).
    uint16_t ComputeImageCrc(bool* valid = nullptr);
    // The verify range of the image laid out last (fixed, or built for CMD_VERIFY or the CRC).
    ImageRange LastVerifyRange();
    // Window thread, between steps: CMD_VERIFY over [start, start + length) of that image,
    // inside its verify range, with the image's CRC of it. False when nothing can be sent.
    bool PrepareVerifyOf(uint32_t start, uint32_t length, uint16_t attempts, uint16_t timeoutMs);
    // The image's CRC of [start, start + length), inside its verify range.
    uint16_t ImageCrcOf(uint32_t start, uint32_t length);

    // Window thread, while no worker runs. Drives `link` from now on (the one held so far is
    // closed and dropped) and opens it. False when it did not open (it has told the operator
    // why) or there is none: nothing is then read or written.
    bool OpenLink(std::unique_ptr<IByteLink> link);
    bool IsLinkOpen() const { return m_link != nullptr && m_link->IsOpen(); }
    // Closes the link; it stays held, for what the front end asks of it.
    void CloseLink();
    // The link held, for the queries of its own kind that a front end makes; nullptr when none.
    const IByteLink* Link() const { return m_link.get(); }
    template <class T> const T* LinkAs() const { return dynamic_cast<const T*>(m_link.get()); }

    // Reads the file once; every program step and verify from now on serves from what was read.
    bool LoadHexFile(const std::string& path);
    // Serves from a file read before: the boards of one run share one reading.
    void UseHexSnapshot(std::shared_ptr<const HexSnapshot> snapshot);
    // Walks the loaded file as the image build does (see HexScan.h). False without a file.
    bool ScanHexFile(HexFileReport& report);
    // Closes the loaded file: a file refused after loading is not left half-accepted.
    void UnloadHexFile();

    // Worker passes; public so tests can step them without a thread. ReceivePass reads with the
    // link's own read wait; the worker instead waits for bytes first and then reads without one.
    void ReceivePass();
    void SendPass();
    // A front end without threads (a web page) runs the worker's turn itself, on its one
    // thread, while no worker runs: the receive pass without a read wait, then the send pass,
    // as the worker's loop does. It takes its turn when the link has bytes, after it prepared a
    // command, and once the milliseconds returned have passed (-1: not before either of the
    // others). Notifications go to `sink` as the worker's do.
    int RunTurn(ILoaderSink* sink);

    // Test seams and tracing. Set them while no worker runs.
    void SetTickSource(TickSource source) { m_tickSource = source; }
    void SetTraceHook(TraceHook hook) { m_traceHook = std::move(hook); }

    // A consistent copy of the command state, for tests and diagnostics.
    struct Snapshot
    {
        uint8_t command;
        uint16_t attempts;
        uint16_t attemptsLeft;
        uint16_t timeoutMs;
        int sendState;
        bool noResponse;
        uint16_t txLength;
        bool programFromStart;
    };
    Snapshot GetSnapshot();
    // Copy of the current encoded frame; returns its length.
    uint16_t CopyTxFrame(uint8_t* out, size_t capacity);

    // Read-only view for the front ends: the loaded file's state.
    const CHexSource& HexSource() const { return m_hexSource; }

private:
    bool PrepareCommandLocked(uint8_t code, uint16_t attempts, uint16_t timeoutMs);
    // The frame of `frameLength` in m_txFrame becomes the command to send.
    bool CommitFrameLocked(uint16_t frameLength, uint16_t attempts, uint16_t timeoutMs);
    // Gathers the next chunk's records behind the command code in `payload`.
    bool FillProgramChunk(uint8_t* payload, uint16_t& payloadLength, uint32_t& dataBytes);
    // Right after a chunk's first send: builds the chunk behind it while the answer is on its way.
    void BuildChunkAheadLocked();
    // The file position moves, or a held-back record or chunk built ahead belongs to another run.
    void ForgetReadAheadLocked();
    // True when `post` is to be handed to the sink once the lock is released.
    bool DispatchResponseLocked(LoaderResponse& post);
    void WriteLink(const uint8_t* data, int32_t length);
    // waitMs as IByteLink::Read takes it.
    uint16_t ReadLink(uint8_t* buffer, int32_t size, int waitMs);
    void ReceivePassWithin(int readWaitMs);
    void DiscardStaleInput();
    void WorkerProc();
    // Milliseconds until the passes have something to do: 0 now, -1 nothing until woken.
    int NextWorkMs(bool exact);
    // Blocks until the link has bytes, the next deadline falls due or the worker is woken.
    // Returns how long the next receive pass may wait in its read (a link that waits in reads).
    int WaitForWork();
    uint32_t Tick() const;
    // A first send waits while copies of the last answer may still arrive.
    bool FirstSendHeldLocked(uint32_t now) const;
    ILoaderSink* Sink() const { return m_hNotifyWnd.load(std::memory_order_acquire); }

    // Serialises preparation against the worker's passes.
    std::mutex m_lock;

    std::thread m_pWorker;
    std::atomic<ILoaderSink*> m_hNotifyWnd{nullptr};
    uint8_t m_txFrame[TX_FRAME_SIZE] = {};
    uint16_t m_txLength = 0;
    CFrameDecoder m_decoder; // m_rxBuffer, m_rxIndex, m_frameComplete, g_rxEscape
    uint16_t m_attemptsLeft = 0;
    uint8_t m_command = 0;
    uint8_t m_noResponse = 0;
    int m_sendState = SEND_READY;
    uint16_t m_attempts = 0;
    uint16_t m_timeoutMs = 0;
    uint8_t m_programFromStart = 1;
    uint32_t m_request = 0;         // commands prepared from outside, counted
    uint32_t m_chunkDataBytes = 0;  // data bytes of the chunk awaiting its answer
    uint64_t m_programmedBytes = 0; // data bytes of the chunks answered so far
    std::atomic<bool> m_stopRequested{false};
    bool m_deviceLostReported = false;
    // The frame prepared last has not been sent yet: its first send drops stale input first
    // when m_answerCopies says a look is due.
    bool m_firstSendDue = false;
    // Woken by PrepareCommand and StopWorker; the worker sleeps on it and on the link.
    CLinkWait m_wait;
    // Holds a first send back while copies of the last answer may still arrive.
    CAnswerCopies m_answerCopies;

    uint8_t g_payload[PAYLOAD_BUFFER_SIZE] = {};
    uint32_t g_resendDeadline = 0;
    // A record read for a chunk that had no room left for it opens the next chunk.
    uint8_t m_pendingRecord[RECORD_BUFFER_SIZE] = {};
    uint16_t m_pendingLength = 0;
    // The chunk behind the one on the wire, so that its answer is followed by the next frame
    // without building it first. AHEAD_END: the file holds no further record (or it did not
    // encode), so the answer ends the run.
    enum Ahead : uint8_t
    {
        AHEAD_NONE,
        AHEAD_CHUNK,
        AHEAD_END
    };
    Ahead m_ahead = AHEAD_NONE;
    uint8_t m_aheadPayload[PAYLOAD_BUFFER_SIZE] = {};
    uint8_t m_aheadFrame[TX_FRAME_SIZE] = {};
    uint16_t m_aheadFrameLength = 0;
    uint32_t m_aheadDataBytes = 0;
    uint32_t m_linesBeforeAhead = 0; // the progress of the chunk on the wire

    // Lays the loaded file out in the engine's own image and notes its verify range.
    ImageRange BuildOwnImageLocked();
    // The image verifies read: the shared one, else the engine's own (nullptr before any build).
    const CFlashImage* VerifyImageLocked() const;

    std::shared_ptr<const CFlashImage> m_sharedImage;
    ImageRange m_sharedRange;
    // Made at the engine's first build of its own, and kept: 5 MiB an engine that is given a
    // shared image never spends.
    std::unique_ptr<CFlashImage> m_ownImage;
    ImageRange m_builtRange; // of the last build in m_ownImage
    // A verify of part of the range (PrepareVerifyOf) is being prepared.
    const ImageRange* m_partRange = nullptr;

    CHexSource m_hexSource;
    std::unique_ptr<IByteLink> m_link;

    TickSource m_tickSource = SteadyTickMs;
    TraceHook m_traceHook;
};
