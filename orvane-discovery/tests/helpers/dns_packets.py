#!/usr/bin/python3
"""Prints mDNS responses built by dnspython, one hex packet per line, for the codec tests."""
import dns.message, dns.rrset, dns.flags, dns.rdatatype, dns.rdataclass

def response(answers, additional=()):
    m = dns.message.Message(id=0)
    m.flags = dns.flags.QR | dns.flags.AA
    for rr in answers:
        m.answer.append(rr)
    for rr in additional:
        m.additional.append(rr)
    return m.to_wire()  # dnspython compresses names

svc = "_visualization-provider._tcp.local."
inst = "Lab\\032Viewer." + svc
host = "lab-host.local."
ptr = dns.rrset.from_text(svc, 120, "IN", "PTR", inst)
srv = dns.rrset.from_text(inst, 120, "IN", "SRV", "0 5 8080 " + host)
txt = dns.rrset.from_text(inst, 120, "IN", "TXT", '"name=Lab Viewer" "capabilities= foo , bar"')
a = dns.rrset.from_text(host, 120, "IN", "A", "192.0.2.20")
aaaa = dns.rrset.from_text(host, 120, "IN", "AAAA", "fe80::1")
print(response([ptr], [srv, txt, a, aaaa]).hex())
print(response([ptr, srv, txt, a]).hex())
