# Build settings for the test that a build configured with other hosts opens
# those hosts; used with cmake -C.
set(MakerSiteHost "maker.other.test" CACHE STRING "")
set(PartnerSiteHost1 "one.partner.test" CACHE STRING "")
set(PartnerSiteHost2 "two.partner.test:8080" CACHE STRING "")
set(PartnerSiteHost3 "three.partner.test" CACHE STRING "")
