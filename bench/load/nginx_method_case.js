// A byte filter for nginx's stream front in closed_loop_nginx.sh. The clients write their
// method "Get", which nginx's HTTP parser refuses (400 and a close: no loop); the front spells
// it "GET" at the start of each request and passes everything else through unchanged. A
// request starts a session's data or follows a chunk that ended with the empty line; the
// clients write one request per chunk and wait for its reply, and bodies never occur.
function methodCase(s) {
    var atStart = true;
    s.on('upload', function (data, flags) {
        if (atStart && data.substring(0, 4) === 'Get ') {
            data = 'GET ' + data.substring(4);
        }
        if (data.length > 0) {
            atStart = data.substring(data.length - 4) === '\r\n\r\n';
        }
        s.send(data, flags);
    });
}

export default {methodCase};
