#!/usr/bin/env python3
"""A server that never lets a client go: it reads one request head, then sends an HTTP head
that never ends, one header line of about 1 KiB every --drip-ms, and never reads again, so it
ignores the client's FIN. Loopback only; it ends by itself after --seconds.

Prints its port on the first line, then, at the end, one line with the connections it took.
"""
import argparse
import asyncio


async def serve(args):
    accepted = 0

    async def client(reader, writer):
        nonlocal accepted
        accepted += 1
        try:
            await reader.readuntil(b"\r\n\r\n")
            writer.write(b"HTTP/1.1 200 OK\r\n")
            n = 0
            while True:
                n += 1
                writer.write(b"X-Endless-%d: %s\r\n" % (n, b"x" * 1000))
                await writer.drain()
                await asyncio.sleep(args.drip_ms / 1000)
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(client, "127.0.0.1", args.port, backlog=4096)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.sleep(args.seconds)
    server.close()
    print(f"accepted {accepted}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--drip-ms", type=float, default=1)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
