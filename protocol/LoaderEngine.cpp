#include "protocol/LoaderEngine.h"
#include "common/Commands.h"
#include "hexfile/FlashImage.h"
#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
constexpr uint16_t RUN_ATTEMPTS = 1;
constexpr uint16_t RUN_TIMEOUT_MS = 10;
constexpr int CHUNK_LINES = 11;
constexpr uint16_t CRC_BYTES = 2;
// SOH, EOT and the CRC escaped at worst: what a frame needs beyond its escaped payload.
constexpr size_t FRAME_OVERHEAD = 1 + 2 * CRC_BYTES + 1;
// Reads that drop stale input before a first send: a chattering link cannot hold the send up.
constexpr int DISCARD_READS = 64;

// "now later than deadline", wrap-safe for deadlines less than 2^31 ms away.
bool IsLater(uint32_t now, uint32_t deadline)
{
    return static_cast<int32_t>(now - deadline) > 0;
}

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
} // namespace

uint32_t SteadyTickMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

CLoaderEngine::~CLoaderEngine()
{
    StopWorker();
}

bool CLoaderEngine::PrepareCommand(uint8_t code, uint16_t attempts, uint16_t timeoutMs)
{
    bool prepared = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_request;
        prepared = PrepareCommandLocked(code, attempts, timeoutMs);
    }
    m_wait.Wake();
    return prepared;
}

bool CLoaderEngine::PrepareCommandLocked(uint8_t code, uint16_t attempts, uint16_t timeoutMs)
{
    m_txLength = 0;
    m_command = code;
    // Only the next chunk of the same run takes what was built ahead; any other preparation
    // drops it.
    const Ahead ahead = code == CMD_PROGRAM && !m_programFromStart ? m_ahead : AHEAD_NONE;
    m_ahead = AHEAD_NONE;
    if (ahead == AHEAD_END)
    {
        return false;
    }
    if (ahead == AHEAD_CHUNK)
    {
        std::memcpy(m_txFrame, m_aheadFrame, m_aheadFrameLength);
        m_chunkDataBytes = m_aheadDataBytes;
        return CommitFrameLocked(m_aheadFrameLength, attempts, timeoutMs);
    }
    g_payload[0] = code;

    uint16_t payloadLength = 1;
    switch (code)
    {
    case CMD_GET_VERSION:
    case CMD_ERASE:
        break;
    case CMD_RUN:
        attempts = RUN_ATTEMPTS;
        timeoutMs = RUN_TIMEOUT_MS;
        break;
    case CMD_PROGRAM:
        if (!FillProgramChunk(g_payload, payloadLength, m_chunkDataBytes))
        {
            return false;
        }
        break;
    case CMD_VERIFY:
    {
        const ImageRange given = m_partRange != nullptr     ? *m_partRange
                                 : m_sharedImage != nullptr ? m_sharedRange
                                                            : BuildOwnImageLocked();
        PutLe32(&g_payload[1], given.start);
        PutLe32(&g_payload[5], given.length);
        g_payload[9] = static_cast<uint8_t>(given.crc & 0xFF);
        g_payload[10] = static_cast<uint8_t>(given.crc >> 8);
        payloadLength = 11;
        break;
    }
    default:
        return false;
    }

    // Chunks are sized to fit, so this only fails if that sizing is broken: send nothing then.
    const uint16_t frameLength =
        EncodeFrame(g_payload, sizeof g_payload, payloadLength, m_txFrame, sizeof m_txFrame);
    if (frameLength == 0)
    {
        return false;
    }
    return CommitFrameLocked(frameLength, attempts, timeoutMs);
}

bool CLoaderEngine::CommitFrameLocked(uint16_t frameLength, uint16_t attempts, uint16_t timeoutMs)
{
    m_attempts = attempts;
    m_timeoutMs = timeoutMs;
    m_attemptsLeft = m_attempts;
    m_txLength = frameLength;
    m_firstSendDue = true;
    return true;
}

// Gathers the records of up to eleven lines behind the command code. Every record is decoded
// into m_pendingRecord first (it holds the most one line can give), then copied behind the
// payload if it and the frame still have room; otherwise it stays there and opens the next
// chunk, where it counts as that chunk's first line.
bool CLoaderEngine::FillProgramChunk(uint8_t* payload, uint16_t& payloadLength, uint32_t& dataBytes)
{
    dataBytes = 0;
    if (m_programFromStart)
    {
        m_programmedBytes = 0;
        ForgetReadAheadLocked();
        if (!m_hexSource.Rewind())
        {
            return false;
        }
    }

    size_t length = 1;
    // An upper bound of the escaped length taken so far: a byte escapes to two at most, so
    // records that fit even then need no count. Only near the frame's end is it made exact.
    size_t escapedBound = EscapedLength(payload, 1);
    auto room = [&](uint16_t count, size_t escaped)
    {
        return length + count + CRC_BYTES <= PAYLOAD_BUFFER_SIZE &&
               escapedBound + escaped + FRAME_OVERHEAD <= TX_FRAME_SIZE;
    };
    // The escaped length the record adds to the frame, or 0 when it does not fit.
    auto fits = [&](uint16_t count) -> size_t
    {
        if (room(count, 2 * size_t{count}))
        {
            return 2 * size_t{count};
        }
        escapedBound = EscapedLength(payload, length);
        const size_t escaped = EscapedLength(m_pendingRecord, count);
        return room(count, escaped) ? escaped : 0;
    };
    auto take = [&](uint16_t count, size_t escaped)
    {
        std::memcpy(&payload[length], m_pendingRecord, count);
        dataBytes += DataRecordBytes(m_pendingRecord, count);
        length += count;
        escapedBound += escaped;
    };

    uint16_t first = m_pendingLength;
    m_pendingLength = 0;
    if (first == 0)
    {
        // A line that is not a record never ends the run: the image build skips it too, and
        // the records after it must reach the device.
        first = m_hexSource.ReadNextRecordSkipping(m_pendingRecord);
        if (first == 0)
        {
            return false;
        }
    }
    take(first, 2 * size_t{first}); // one record of at most 496 bytes always fits an empty chunk

    for (int line = 1; line < CHUNK_LINES; ++line)
    {
        const uint16_t count = m_hexSource.ReadNextRecord(m_pendingRecord);
        if (count == 0)
        {
            continue;
        }
        const size_t escaped = fits(count);
        if (escaped == 0)
        {
            m_pendingLength = count;
            break;
        }
        take(count, escaped);
    }
    payloadLength = static_cast<uint16_t>(length);
    return true;
}

void CLoaderEngine::BuildChunkAheadLocked()
{
    m_linesBeforeAhead = m_hexSource.LinesRead();
    m_aheadPayload[0] = CMD_PROGRAM;
    const uint8_t fromStart = m_programFromStart;
    m_programFromStart = 0;
    m_ahead = AHEAD_END;
    uint16_t payloadLength = 0;
    if (FillProgramChunk(m_aheadPayload, payloadLength, m_aheadDataBytes))
    {
        m_aheadFrameLength = EncodeFrame(m_aheadPayload, sizeof m_aheadPayload, payloadLength, m_aheadFrame,
                                         sizeof m_aheadFrame);
        if (m_aheadFrameLength > 0)
        {
            m_ahead = AHEAD_CHUNK;
        }
    }
    m_programFromStart = fromStart;
}

void CLoaderEngine::ForgetReadAheadLocked()
{
    m_pendingLength = 0;
    m_ahead = AHEAD_NONE;
}

bool CLoaderEngine::DispatchResponseLocked(LoaderResponse& post)
{
    const uint8_t* frame = m_decoder.Buffer();
    const uint8_t code = frame[0];
    switch (code)
    {
    case CMD_GET_VERSION:
    case CMD_ERASE:
    case CMD_VERIFY:
        break;
    case CMD_PROGRAM:
    {
        // A stray or duplicated program answer must not replace another pending command
        // (a verify in flight would be lost): it acknowledges only program chunks.
        if (m_command != CMD_PROGRAM)
        {
            return false;
        }
        m_programmedBytes += m_chunkDataBytes;
        m_chunkDataBytes = 0;
        m_programFromStart = 0;
        const bool more = PrepareCommandLocked(CMD_PROGRAM, m_attempts, m_timeoutMs);
        m_programFromStart = 1;
        if (more)
        {
            return false;
        }
        break;
    }
    default:
        return false;
    }

    // The frame is code, data, CRC low, CRC high; the decoder accepts it only with a code.
    const uint16_t dataLength = static_cast<uint16_t>(m_decoder.Index() - 1 - CRC_BYTES);
    post.code = code;
    post.request = m_request;
    post.dataLength = static_cast<uint8_t>(dataLength);
    post.data.fill(0);
    std::memcpy(post.data.data(), frame + 1, dataLength);
    return true;
}

uint32_t CLoaderEngine::Tick() const
{
    return m_tickSource != nullptr ? m_tickSource() : SteadyTickMs();
}

bool CLoaderEngine::FirstSendHeldLocked(uint32_t now) const
{
    return m_firstSendDue && m_sendState == SEND_READY && m_answerCopies.HoldLeftMs(m_command, now) > 0;
}

void CLoaderEngine::ReceivePass()
{
    ReceivePassWithin(-1);
}

void CLoaderEngine::ReceivePassWithin(int readWaitMs)
{
    uint8_t buffer[RX_BUFFER_SIZE];
    uint16_t count = ReadLink(buffer, RX_READ_REQUEST, readWaitMs);
    if (count > sizeof buffer)
    {
        count = sizeof buffer;
    }
    if (count > 0 && m_traceHook)
    {
        m_traceHook(TraceDirection::Received, buffer, count);
    }

    ILoaderSink* sink = Sink();
    if (m_link != nullptr && !m_deviceLostReported && m_link->Gone() == LinkGone::Removed)
    {
        m_deviceLostReported = true;
        if (sink != nullptr)
        {
            sink->PostDeviceLost(m_link->Name());
        }
    }

    LoaderResponse response;
    bool postResponse = false;
    uint8_t noResponseCommand = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_decoder.DecodeReceived(buffer, count);
        if (m_decoder.FrameComplete())
        {
            m_decoder.ClearFrameComplete();
            const bool ownCode = m_decoder.Buffer()[0] == m_command;
            if (ownCode && m_firstSendDue)
            {
                // The request of this code has not gone out yet: a copy of the last answer.
                m_answerCopies.OnCopy();
                return;
            }
            if (ownCode && m_sendState == SEND_WAITING)
            {
                m_answerCopies.OnAnswer(Tick(), m_timeoutMs);
            }
            else if (ownCode)
            {
                m_answerCopies.OnCopy();
            }
            // Only an answer to the pending command ends it. A late answer to an earlier command
            // (a version answer after the erase replaced it, a duplicated chunk answer) is still
            // reported, but must not cancel the command that replaced it: that one would never
            // be sent again and never be reported missing.
            if (ownCode)
            {
                m_sendState = SEND_READY;
                m_attemptsLeft = 0;
            }
            postResponse = DispatchResponseLocked(response);
        }
        else if (m_noResponse)
        {
            m_noResponse = 0;
            if (m_command >= CMD_GET_VERSION && m_command <= CMD_VERIFY)
            {
                noResponseCommand = m_command;
            }
        }
    }

    // Posted outside the lock so a sink can never stall the window's PrepareCommand.
    if (sink == nullptr)
    {
        return;
    }
    if (postResponse)
    {
        sink->PostLoaderResponse(response);
    }
    if (noResponseCommand != 0)
    {
        sink->PostLoaderNoResponse(noResponseCommand);
    }
}

void CLoaderEngine::SendPass()
{
    // The frame is copied under the lock and written outside it: a serial write can wait
    // 500 ms and more under flow control, and the window's progress query and its next
    // PrepareCommand must not wait with it.
    uint8_t frame[TX_FRAME_SIZE];
    uint16_t length = 0;
    bool firstSend = false;
    uint16_t timeoutMs = 0;
    uint8_t sentCommand = 0;
    const TickSource tick = m_tickSource != nullptr ? m_tickSource : SteadyTickMs;
    // Stale input goes before the attempt is counted: whoever watches the counters must not
    // take a first send for done while it still waits for that.
    bool dropStale = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (FirstSendHeldLocked(tick()))
        {
            return;
        }
        const bool firstSendNow = m_firstSendDue && m_txLength > 0 && m_attemptsLeft > 0 &&
                                  (m_sendState == SEND_READY || IsLater(tick(), g_resendDeadline));
        if (firstSendNow)
        {
            m_decoder.Reset(); // a frame begun before the send is no answer either
            dropStale = m_answerCopies.LookDue();
        }
    }
    if (dropStale)
    {
        // A peer sends a doubled answer right behind the first copy, but our wake-up on that
        // first copy may have preempted it on this processor: let it finish before judging
        // what is stale.
        CLinkWait::LetOthersRun();
        DiscardStaleInput();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint32_t now = tick();
        if (m_sendState == SEND_READY)
        {
            if (m_attemptsLeft == 0)
            {
                return;
            }
            firstSend = true;
            timeoutMs = m_timeoutMs;
            m_sendState = SEND_WAITING;
        }
        else if (!IsLater(now, g_resendDeadline))
        {
            return; // any wake-up before the deadline is no reason to resend or give up
        }
        else if (m_attemptsLeft == 0)
        {
            // The last attempt had its whole time-out too.
            m_noResponse = 1;
            m_sendState = SEND_READY;
            return;
        }
        else
        {
            g_resendDeadline = now + m_timeoutMs;
        }
        // A refused preparation leaves an empty frame with the old attempts: they still
        // count, but nothing goes on the wire.
        length = m_txLength;
        sentCommand = m_command;
        std::memcpy(frame, m_txFrame, length);
        --m_attemptsLeft;
        if (length > 0)
        {
            m_answerCopies.OnSend(m_command, m_firstSendDue, now);
        }
        m_firstSendDue = false;
    }

    if (length > 0)
    {
        WriteLink(frame, length);
        if (m_traceHook)
        {
            m_traceHook(TraceDirection::Sent, frame, length);
        }
    }
    if (firstSend)
    {
        // Only the worker reads the deadline, so it may be set after the write without the lock.
        g_resendDeadline = tick() + timeoutMs;
    }
    if (firstSend && length > 0 && sentCommand == CMD_PROGRAM)
    {
        // The device takes its time over the chunk: build the next one meanwhile, unless the
        // window prepared something else since the write.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_command == CMD_PROGRAM && m_txLength > 0 && !m_firstSendDue && m_ahead == AHEAD_NONE)
        {
            BuildChunkAheadLocked();
        }
    }
}

// Nothing sent yet can be answered by bytes that are already here: they are duplicates and
// late answers of earlier commands, and a duplicated answer must not acknowledge the next
// chunk. Resends skip this, so a late answer to an earlier attempt still counts.
void CLoaderEngine::DiscardStaleInput()
{
    uint8_t buffer[RX_BUFFER_SIZE];
    bool discarded = false;
    for (int read = 0; read < DISCARD_READS; ++read)
    {
        uint16_t count = ReadLink(buffer, RX_READ_REQUEST, 0);
        if (count == 0)
        {
            break;
        }
        discarded = true;
        if (m_traceHook)
        {
            m_traceHook(TraceDirection::Discarded, buffer, std::min<size_t>(count, sizeof buffer));
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (discarded)
    {
        m_answerCopies.OnCopy();
    }
    m_answerCopies.OnLook(discarded);
    m_decoder.Reset(); // what was dropped may have ended inside a frame
}

void CLoaderEngine::WorkerProc()
{
    int readWaitMs = 0;
    while (!m_stopRequested.load(std::memory_order_acquire))
    {
        ReceivePassWithin(readWaitMs);
        SendPass();
        readWaitMs = WaitForWork();
    }
}

int CLoaderEngine::RunTurn(ILoaderSink* sink)
{
    m_hNotifyWnd.store(sink, std::memory_order_release);
    ReceivePassWithin(0);
    SendPass();
    // The wake-up of a command prepared meanwhile is for a worker; this turn has taken it.
    m_wait.TakeWake();
    // Nothing watches the link between turns but the host itself: the deadlines are exact.
    return NextWorkMs(true);
}

int CLoaderEngine::NextWorkMs(bool exact)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_noResponse)
    {
        return 0; // the next receive pass reports it
    }
    const TickSource tick = m_tickSource != nullptr ? m_tickSource : SteadyTickMs;
    const uint32_t holdMs = m_firstSendDue ? m_answerCopies.HoldLeftMs(m_command, tick()) : 0;
    if (m_sendState == SEND_READY && holdMs > 0 && m_attemptsLeft > 0)
    {
        return exact ? static_cast<int>(holdMs) + 1 : UNWATCHED_LINK_POLL_MS;
    }
    if (m_sendState == SEND_READY)
    {
        return m_attemptsLeft > 0 ? 0 : -1;
    }
    if (!exact)
    {
        return UNWATCHED_LINK_POLL_MS;
    }
    // Waiting for an answer, resends included, and after the last attempt too: until the
    // deadline only an answer can change anything, and the link wakes the worker for that.
    const uint32_t now = tick();
    if (IsLater(now, g_resendDeadline))
    {
        return 0;
    }
    // The first tick that is later than the deadline.
    return static_cast<int>(g_resendDeadline - now) + 1;
}

int CLoaderEngine::WaitForWork()
{
    if (m_wait.TakeWake())
    {
        return 0;
    }
    return m_wait.Wait(m_link.get(), NextWorkMs(m_wait.Watches(m_link.get())));
}

void CLoaderEngine::StartWorker(ILoaderSink* window)
{
    m_hNotifyWnd.store(window, std::memory_order_release);
    if (m_pWorker.joinable())
    {
        return;
    }
    m_stopRequested.store(false, std::memory_order_release);
    m_wait.Reset();
    m_pWorker = std::thread([this] { WorkerProc(); });
}

void CLoaderEngine::StopWorker()
{
    if (!m_pWorker.joinable())
    {
        return;
    }
    m_stopRequested.store(true, std::memory_order_release);
    m_wait.Wake();
    // The loop tests the flag after every pass, a sleeping worker is woken, and every pass
    // ends within the link's read wait, so joining is bounded without killing the thread.
    m_pWorker.join();
}

void CLoaderEngine::QueryProgress(uint32_t& done, uint32_t& total)
{
    std::lock_guard<std::mutex> guard(m_lock);
    switch (m_command)
    {
    case CMD_PROGRAM:
        // The lines of the chunks sent so far, not of the one built ahead of the answer.
        done = m_ahead != AHEAD_NONE ? m_linesBeforeAhead : m_hexSource.LinesRead();
        total = m_hexSource.TotalLines();
        break;
    case CMD_GET_VERSION:
    case CMD_ERASE:
    case CMD_VERIFY:
    case CMD_RUN:
        done = m_attempts >= m_attemptsLeft ? static_cast<uint32_t>(m_attempts - m_attemptsLeft) : 0;
        total = m_attempts;
        break;
    default:
        break;
    }
}

uint32_t CLoaderEngine::Request()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_request;
}

bool CLoaderEngine::FirstSendHeld()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return FirstSendHeldLocked(Tick());
}

uint64_t CLoaderEngine::ProgrammedDataBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_programmedBytes;
}

bool CLoaderEngine::LoadHexFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetReadAheadLocked(); // a held-back record belongs to the old file
    return m_hexSource.LoadFile(path);
}

void CLoaderEngine::UseHexSnapshot(std::shared_ptr<const HexSnapshot> snapshot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetReadAheadLocked();
    m_hexSource.Use(std::move(snapshot));
}

bool CLoaderEngine::ScanHexFile(HexFileReport& report)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ownImage == nullptr)
        m_ownImage = std::make_unique<CFlashImage>();
    return ::ScanHexFile(m_hexSource, *m_ownImage, report);
}

void CLoaderEngine::UnloadHexFile()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetReadAheadLocked();
    m_hexSource.Unload();
}

void CLoaderEngine::UseSharedImage(std::shared_ptr<const CFlashImage> image, const ImageRange& range)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sharedImage = std::move(image);
    m_sharedRange = range;
}

CLoaderEngine::ImageRange CLoaderEngine::BuildOwnImageLocked()
{
    ForgetReadAheadLocked(); // the image build moves the file position under it
    if (m_ownImage == nullptr)
        m_ownImage = std::make_unique<CFlashImage>();
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    m_hexSource.BuildFlashImage(*m_ownImage, start, length, crc);
    m_builtRange = {start, length, crc, m_hexSource.LastBuildValid()};
    return m_builtRange;
}

const CFlashImage* CLoaderEngine::VerifyImageLocked() const
{
    return m_sharedImage != nullptr ? m_sharedImage.get() : m_ownImage.get();
}

uint16_t CLoaderEngine::ComputeImageCrc(bool* valid)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const ImageRange range = m_sharedImage != nullptr ? m_sharedRange : BuildOwnImageLocked();
    if (valid != nullptr)
    {
        *valid = range.valid;
    }
    return range.crc;
}

CLoaderEngine::ImageRange CLoaderEngine::LastVerifyRange()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sharedImage != nullptr ? m_sharedRange : m_builtRange;
}

uint16_t CLoaderEngine::ImageCrcOf(uint32_t start, uint32_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const CFlashImage* image = VerifyImageLocked();
    return image != nullptr ? image->Crc(start - FLASH_IMAGE_BASE, length) : 0;
}

bool CLoaderEngine::PrepareVerifyOf(uint32_t start, uint32_t length, uint16_t attempts, uint16_t timeoutMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const ImageRange whole = m_sharedImage != nullptr ? m_sharedRange : m_builtRange;
        const CFlashImage* image = VerifyImageLocked();
        // Only what the file's own verify asks for: never a byte outside its range.
        if (image == nullptr || !whole.valid || start < whole.start || length == 0 || length > whole.length ||
            start - whole.start > whole.length - length)
            return false;
        const ImageRange part{start, length, image->Crc(start - FLASH_IMAGE_BASE, length), true};
        m_partRange = &part;
        ++m_request;
        const bool prepared = PrepareCommandLocked(CMD_VERIFY, attempts, timeoutMs);
        m_partRange = nullptr;
        if (!prepared)
            return false;
    }
    m_wait.Wake();
    return true;
}

bool CLoaderEngine::OpenLink(std::unique_ptr<IByteLink> link)
{
    m_link = std::move(link); // the old link closes as it goes
    m_deviceLostReported = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answerCopies.Reset();
    }
    return m_link != nullptr && m_link->Open();
}

void CLoaderEngine::CloseLink()
{
    if (m_link != nullptr)
    {
        m_link->Close();
    }
}

void CLoaderEngine::WriteLink(const uint8_t* data, int32_t length)
{
    if (m_link != nullptr)
    {
        m_link->Write(data, length);
    }
}

uint16_t CLoaderEngine::ReadLink(uint8_t* buffer, int32_t size, int waitMs)
{
    return m_link != nullptr ? m_link->Read(buffer, size, waitMs) : 0;
}

CLoaderEngine::Snapshot CLoaderEngine::GetSnapshot()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Snapshot snapshot{};
    snapshot.command = m_command;
    snapshot.attempts = m_attempts;
    snapshot.attemptsLeft = m_attemptsLeft;
    snapshot.timeoutMs = m_timeoutMs;
    snapshot.sendState = m_sendState;
    snapshot.noResponse = m_noResponse != 0;
    snapshot.txLength = m_txLength;
    snapshot.programFromStart = m_programFromStart != 0;
    return snapshot;
}

uint16_t CLoaderEngine::CopyTxFrame(uint8_t* out, size_t capacity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t length = m_txLength < capacity ? m_txLength : capacity;
    std::memcpy(out, m_txFrame, length);
    return static_cast<uint16_t>(length);
}
