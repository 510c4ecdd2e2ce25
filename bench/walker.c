/* quorvel-bench-walker: the side by side's floor, one SNMPv2c GetBulk stream of columns over a raw UDP socket.
 *
 *   quorvel-bench-walker [-p PORT] [-c COMMUNITY] [-r MAX_REPETITIONS] [-t SECONDS] [-n OID]... ADDRESS OID...
 *
 * ADDRESS is a numeric IPv4 address (no resolver is ever asked). Each request carries one binding
 * per column not yet ended, from the last object seen in it; the first request carries each -n OID
 * before them as a non-repeater (answered once, by the object after it), the others none. With
 * -n 1.3.6.1.2.1.1.3 and ifOperStatus, ifAdminStatus, ifLastChange at the size check_quorvel
 * remembers, these are the requests of its quiet check; without -n, and ifIndex and ifOperStatus at
 * 25, those of quorvel-host's. No net-snmp: the messages are BER encoded and decoded here, so the
 * program's cost is the process, the socket and the agent. Prints
 * "rows R1 R2 ... requests N most M" (the objects found in each column, the requests, and the
 * most column bindings one answer carried, which with a large -r shows the agent's own cap for
 * these columns: agents cut an answer to whole repetitions, so the first one's non-repeaters do
 * not count) and exits 0;
 * exits 1 on an SNMP error, a time-out (no retry) or an answer it cannot read.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char USAGE[] =
    "usage: quorvel-bench-walker [-p PORT] [-c COMMUNITY] [-r MAX_REPETITIONS] [-t SECONDS] [-n OID]... ADDRESS "
    "OID...";

enum { MAX_SCALARS = 4, MAX_COLUMNS = 16, MAX_SUBIDS = 128, MAX_OID_BYTES = 5 * MAX_SUBIDS, BUFFER = 65536 };

typedef struct {
  uint32_t sub[MAX_SUBIDS];
  size_t n;
} Oid;

typedef struct {
  Oid prefix;
  Oid last;
  long found;
  int ended;
} Column;

static void die(const char* what) {
  fprintf(stderr, "quorvel-bench-walker: %s\n", what);
  exit(1);
}

static int parse_dotted(const char* text, Oid* oid) {
  oid->n = 0;
  const char* p = text;
  if (*p == '.') ++p;
  while (*p) {
    char* end = NULL;
    errno = 0;
    unsigned long v = strtoul(p, &end, 10);
    if (end == p || errno || v > UINT32_MAX || oid->n == MAX_SUBIDS) return -1;
    oid->sub[oid->n++] = (uint32_t)v;
    p = end;
    if (*p == '.') ++p;
    else if (*p) return -1;
  }
  return oid->n >= 2 && oid->sub[0] <= 2 && (oid->sub[0] == 2 || oid->sub[1] < 40) ? 0 : -1;
}

/* -1, 0, 1 as a sorts before, with or after b. */
static int oid_compare(const Oid* a, const Oid* b) {
  size_t n = a->n < b->n ? a->n : b->n;
  for (size_t i = 0; i < n; ++i)
    if (a->sub[i] != b->sub[i]) return a->sub[i] < b->sub[i] ? -1 : 1;
  return a->n == b->n ? 0 : (a->n < b->n ? -1 : 1);
}

static int oid_within(const Oid* prefix, const Oid* oid) {
  if (oid->n <= prefix->n) return 0;
  return memcmp(prefix->sub, oid->sub, prefix->n * sizeof(uint32_t)) == 0;
}

/* Encoding runs back to front: each TLV's content is written before its length and tag. */
typedef struct {
  unsigned char* start;
  unsigned char* pos;
} Back;

static void put(Back* b, const void* bytes, size_t n) {
  if ((size_t)(b->pos - b->start) < n) die("request too large");
  b->pos -= n;
  memcpy(b->pos, bytes, n);
}

static void put_byte(Back* b, unsigned char c) { put(b, &c, 1); }

static void put_header(Back* b, unsigned char tag, size_t length) {
  if (length < 0x80) {
    put_byte(b, (unsigned char)length);
  } else {
    unsigned char n = 0;
    for (size_t l = length; l; l >>= 8, ++n) put_byte(b, (unsigned char)(l & 0xff));
    put_byte(b, (unsigned char)(0x80 | n));
  }
  put_byte(b, tag);
}

/* The INTEGERs a request holds are never negative. */
static void put_integer(Back* b, unsigned long value) {
  unsigned char* end = b->pos;
  do {
    put_byte(b, (unsigned char)(value & 0xff));
    value >>= 8;
  } while (value);
  if (b->pos[0] & 0x80) put_byte(b, 0x00);
  put_header(b, 0x02, (size_t)(end - b->pos));
}

static void put_oid(Back* b, const Oid* oid) {
  unsigned char* end = b->pos;
  for (size_t i = oid->n; i-- > 2;) {
    uint32_t v = oid->sub[i];
    put_byte(b, v & 0x7f);
    for (v >>= 7; v; v >>= 7) put_byte(b, (unsigned char)(0x80 | (v & 0x7f)));
  }
  uint32_t first = oid->sub[0] * 40 + oid->sub[1];
  put_byte(b, first & 0x7f);
  for (first >>= 7; first; first >>= 7) put_byte(b, (unsigned char)(0x80 | (first & 0x7f)));
  put_header(b, 0x06, (size_t)(end - b->pos));
}

static void put_null_binding(Back* b, const Oid* oid) {
  unsigned char* binding = b->pos;
  put_byte(b, 0x00);
  put_byte(b, 0x05); /* NULL */
  put_oid(b, oid);
  put_header(b, 0x30, (size_t)(binding - b->pos));
}

static size_t encode_getbulk(unsigned char* buffer, size_t size, const char* community,
                             unsigned long request_id, unsigned long max_repetitions, const Oid* scalars,
                             int n_scalars, const Column* columns, const int* active, int n_active) {
  Back b = {buffer, buffer + size};
  unsigned char* end = b.pos;
  for (int i = n_active; i-- > 0;) put_null_binding(&b, &columns[active[i]].last);
  for (int i = n_scalars; i-- > 0;) put_null_binding(&b, &scalars[i]);
  put_header(&b, 0x30, (size_t)(end - b.pos));
  put_integer(&b, max_repetitions);
  put_integer(&b, (unsigned long)n_scalars); /* non-repeaters */
  put_integer(&b, request_id);
  put_header(&b, 0xa5, (size_t)(end - b.pos));
  put(&b, community, strlen(community));
  put_header(&b, 0x04, strlen(community));
  put_integer(&b, 1); /* SNMPv2c */
  put_header(&b, 0x30, (size_t)(end - b.pos));
  size_t n = (size_t)(end - b.pos);
  memmove(buffer, b.pos, n);
  return n;
}

/* Reading runs front to back over [p, end). */
typedef struct {
  const unsigned char* p;
  const unsigned char* end;
} Reader;

static int read_header(Reader* r, unsigned char* tag, Reader* content) {
  if (r->end - r->p < 2) return -1;
  *tag = *r->p++;
  size_t length = *r->p++;
  if (length & 0x80) {
    size_t n = length & 0x7f;
    if (n == 0 || n > 4 || (size_t)(r->end - r->p) < n) return -1;
    length = 0;
    while (n--) length = (length << 8) | *r->p++;
  }
  if ((size_t)(r->end - r->p) < length) return -1;
  content->p = r->p;
  content->end = r->p + length;
  r->p += length;
  return 0;
}

static int read_integer(Reader* r, long* value) {
  unsigned char tag;
  Reader c;
  if (read_header(r, &tag, &c) || tag != 0x02 || c.p == c.end || c.end - c.p > (long)sizeof(long)) return -1;
  long v = (*c.p & 0x80) ? -1 : 0;
  while (c.p < c.end) v = (long)(((unsigned long)v << 8) | *c.p++);
  *value = v;
  return 0;
}

static int decode_oid(Reader c, Oid* oid) {
  oid->n = 0;
  int first = 1;
  while (c.p < c.end) {
    uint32_t v = 0;
    unsigned char byte;
    int bytes = 0;
    do {
      if (c.p == c.end || ++bytes > 5) return -1;
      byte = *c.p++;
      v = (v << 7) | (byte & 0x7f);
    } while (byte & 0x80);
    if (first) {
      if (oid->n + 2 > MAX_SUBIDS) return -1;
      oid->sub[oid->n++] = v < 80 ? v / 40 : 2;
      oid->sub[oid->n++] = v < 80 ? v % 40 : v - 80;
      first = 0;
    } else {
      if (oid->n == MAX_SUBIDS) return -1;
      oid->sub[oid->n++] = v;
    }
  }
  return oid->n >= 2 ? 0 : -1;
}

/* One response: the first n_scalars bindings answer the non-repeaters (kept nowhere: the floor only
 * has to carry them); each after them goes to the active column its place names, until that column
 * ends. Returns the bindings taken, 0 for an answer to an earlier request, -1 for an unreadable one. */
static int take_response(const unsigned char* data, size_t size, unsigned long request_id, int n_scalars,
                         Column* columns, const int* active, int n_active) {
  Reader r = {data, data + size}, message, pdu, bindings;
  unsigned char tag;
  long version, id, status, index;
  if (read_header(&r, &tag, &message) || tag != 0x30) return -1;
  if (read_integer(&message, &version) || version != 1) return -1;
  Reader community;
  if (read_header(&message, &tag, &community) || tag != 0x04) return -1;
  if (read_header(&message, &tag, &pdu) || tag != 0xa2) return -1;
  if (read_integer(&pdu, &id)) return -1;
  if (id < 0 || (unsigned long)id != request_id) return 0; /* a late answer to something else: keep waiting */
  if (read_integer(&pdu, &status) || read_integer(&pdu, &index)) return -1;
  if (status != 0) die("the agent answered with an error status");
  if (read_header(&pdu, &tag, &bindings) || tag != 0x30) return -1;
  int place = 0;
  while (bindings.p < bindings.end) {
    Reader binding, name, value;
    unsigned char value_tag;
    if (read_header(&bindings, &tag, &binding) || tag != 0x30) return -1;
    if (read_header(&binding, &tag, &name) || tag != 0x06) return -1;
    if (read_header(&binding, &value_tag, &value)) return -1;
    if (place < n_scalars) {
      ++place;
      continue;
    }
    Column* column = &columns[active[(place++ - n_scalars) % n_active]];
    if (column->ended) continue;
    Oid oid;
    if (decode_oid(name, &oid)) return -1;
    /* endOfMibView, noSuchObject, noSuchInstance, or the next column's first object. */
    if (value_tag == 0x80 || value_tag == 0x81 || value_tag == 0x82 || !oid_within(&column->prefix, &oid)) {
      column->ended = 1;
      continue;
    }
    if (oid_compare(&oid, &column->last) <= 0) die("the agent's objects do not increase");
    column->last = oid;
    ++column->found;
  }
  if (place == 0) die("an answer without bindings");
  return place;
}

int main(int argc, char** argv) {
  long port = 161, max_repetitions = 25, timeout_s = 60;
  const char* community = "public";
  Oid scalars[MAX_SCALARS];
  int n_scalars = 0;
  int opt;
  while ((opt = getopt(argc, argv, "p:c:r:t:n:")) != -1) {
    switch (opt) {
      case 'n':
        if (n_scalars == MAX_SCALARS || parse_dotted(optarg, &scalars[n_scalars])) die(USAGE);
        ++n_scalars;
        break;
      case 'p': port = strtol(optarg, NULL, 10); break;
      case 'c': community = optarg; break;
      case 'r': max_repetitions = strtol(optarg, NULL, 10); break;
      case 't': timeout_s = strtol(optarg, NULL, 10); break;
      default: die(USAGE);
    }
  }
  int n_columns = argc - optind - 1;
  if (n_columns < 1 || n_columns > MAX_COLUMNS || port < 1 || port > 65535 || max_repetitions < 1 ||
      max_repetitions > 1000 || timeout_s < 1 || strlen(community) > 255)
    die(USAGE);
  struct sockaddr_in agent = {0};
  agent.sin_family = AF_INET;
  agent.sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, argv[optind], &agent.sin_addr) != 1) die("the address must be numeric IPv4");
  Column columns[MAX_COLUMNS];
  memset(columns, 0, sizeof columns);
  for (int i = 0; i < n_columns; ++i) {
    if (parse_dotted(argv[optind + 1 + i], &columns[i].prefix)) die("an OID must be dotted numbers");
    columns[i].last = columns[i].prefix;
  }

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&agent, sizeof agent) != 0) die(strerror(errno));
  static unsigned char out[BUFFER], in[BUFFER];
  unsigned long request_id = (unsigned long)(getpid() & 0xffff) << 8;
  long requests = 0, most = 0;
  int active[MAX_COLUMNS];
  for (;;) {
    int n_active = 0;
    for (int i = 0; i < n_columns; ++i)
      if (!columns[i].ended) active[n_active++] = i;
    if (n_active == 0) break;
    ++request_id;
    /* The scalars ride in the first request only. */
    const int scalars_now = requests == 0 ? n_scalars : 0;
    size_t n = encode_getbulk(out, sizeof out, community, request_id, (unsigned long)max_repetitions, scalars,
                              scalars_now, columns, active, n_active);
    if (send(fd, out, n, 0) != (ssize_t)n) die(strerror(errno));
    ++requests;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      int ready = poll(&p, 1, (int)(timeout_s * 1000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) die(ready == 0 ? "no answer" : strerror(errno));
      ssize_t got = recv(fd, in, sizeof in, 0);
      if (got < 0) die(strerror(errno));
      int taken = take_response(in, (size_t)got, request_id, scalars_now, columns, active, n_active);
      if (taken < 0) die("an answer that is not an SNMPv2c response");
      if (taken > 0) {
        if (taken - scalars_now > most) most = taken - scalars_now;
        break;
      }
    }
  }
  close(fd);
  printf("rows");
  for (int i = 0; i < n_columns; ++i) printf(" %ld", columns[i].found);
  printf(" requests %ld most %ld\n", requests, most);
  return 0;
}
